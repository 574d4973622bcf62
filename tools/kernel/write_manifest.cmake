# Writes sing-box-version.json for the kernel at ${KERNEL} into ${MANIFEST}:
# ${VERSION} and the executable's SHA-256, nested per target and flat.
file(SHA256 "${KERNEL}" digest)
file(WRITE "${MANIFEST}" "{
  \"version\": \"${VERSION}\",
  \"assets\": {
    \"x86_64-pc-windows-msvc\": {
      \"sha256\": \"${digest}\"
    }
  },
  \"artifact\": \"sing-box.exe\",
  \"sha256\": \"${digest}\"
}
")
