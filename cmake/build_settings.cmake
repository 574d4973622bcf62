# The outside addresses the client is built with, each checked when the build
# is configured: a setting of the wrong form fails the configuration, naming
# it. The defaults are placeholder hosts under ".example", which never resolve.
# The values reach the code as compile definitions of the foundation library
# (`build_info.h`); the page's content security policy is made from them.
#
# Read by the top-level CMakeLists.txt, and as a script (cmake -D... -P) by the
# test of these checks.

# An absolute https address with a host, optionally a port and a path. No
# blank, quote, backslash or semicolon: the value becomes a C++ string literal
# and a source of the content security policy.
set(PYRROX_HOST_PATTERN "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*")
function(pyrrox_require_https_url name)
  if(NOT "${${name}}" MATCHES "^https://${PYRROX_HOST_PATTERN}(:[0-9]+)?(/[^ \"\\;']*)?$")
    message(FATAL_ERROR "${name} must be an absolute https address with a host: ${${name}}")
  endif()
endfunction()

# The service API base address. Its host is always routed direct by the kernel.
set(PYRROX_API_BASE_URL "https://api.pyrrox.example/" CACHE STRING "Service API base address (https)")
pyrrox_require_https_url(PYRROX_API_BASE_URL)

# The outside live-chat page the front end opens; the runtime host's device
# information carries it too. The page's policy lets it reach this host and
# every subdomain of its domain.
set(PYRROX_LIVE_CHAT_URL "https://chat.pyrrox.example/" CACHE STRING "Live-chat page address (https)")
pyrrox_require_https_url(PYRROX_LIVE_CHAT_URL)

# The five public sites the page may fetch from, as https origins (no path), in
# this order: the search site, the code-hosting site's raw-file host, its main
# host, and its two release-download hosts (objects, then release assets).
set(PYRROX_PUBLIC_SITE_ORIGINS
  "https://search.example;https://raw.code-host.example;https://code-host.example;https://objects.code-host.example;https://release-assets.code-host.example"
  CACHE STRING "Public site origins the page may fetch from (https, five, in order)")
list(LENGTH PYRROX_PUBLIC_SITE_ORIGINS pyrrox_public_site_count)
if(NOT pyrrox_public_site_count EQUAL 5)
  message(FATAL_ERROR "PYRROX_PUBLIC_SITE_ORIGINS must list five https origins, not ${pyrrox_public_site_count}: ${PYRROX_PUBLIC_SITE_ORIGINS}")
endif()
foreach(origin IN LISTS PYRROX_PUBLIC_SITE_ORIGINS)
  if(NOT origin MATCHES "^https://${PYRROX_HOST_PATTERN}(:[0-9]+)?$")
    message(FATAL_ERROR "PYRROX_PUBLIC_SITE_ORIGINS must list https origins without a path: ${origin}")
  endif()
endforeach()
# One text for the compile definition, the origins separated by blanks.
list(JOIN PYRROX_PUBLIC_SITE_ORIGINS " " PYRROX_PUBLIC_SITE_ORIGINS_TEXT)

# The four sites the diagnostics' connectivity probe asks through a proxy, in
# the probe's order: a domestic shopping portal's home page, a search engine's
# home page, a code-hosting service's API root and an international search
# engine's home page. No default: a site without one is reported as not
# available, and a build without any never dials anything. Set, each must be
# an https address of the form above; they are entries of the diagnostics'
# endpoint table (`foundation/diagnostic_endpoints.h`).
set(PYRROX_CONNECTIVITY_TAOBAO_URL "" CACHE STRING "Connectivity probe: domestic shopping portal (https)")
set(PYRROX_CONNECTIVITY_BING_URL "" CACHE STRING "Connectivity probe: search engine (https)")
set(PYRROX_CONNECTIVITY_GITHUB_URL "" CACHE STRING "Connectivity probe: code-hosting API root (https)")
set(PYRROX_CONNECTIVITY_GOOGLE_URL "" CACHE STRING "Connectivity probe: international search engine (https)")
foreach(site_url PYRROX_CONNECTIVITY_TAOBAO_URL PYRROX_CONNECTIVITY_BING_URL PYRROX_CONNECTIVITY_GITHUB_URL
        PYRROX_CONNECTIVITY_GOOGLE_URL)
  if(NOT "${${site_url}}" STREQUAL "")
    pyrrox_require_https_url(${site_url})
  endif()
endforeach()

# The constant a device sign-in mixes into its signature, a secret shared with
# the account service and therefore never in the repository. Empty (the
# default): the build has no device sign-in. Set: exactly 32 ASCII letters.
# The failure never repeats the value; the value reaches the code through a
# generated header of the build tree, never a compiler command line.
set(PYRROX_DEVICE_SIGNING_CONSTANT "" CACHE STRING "Device sign-in signing constant shared with the account service (32 ASCII letters; empty: none)")
if(NOT PYRROX_DEVICE_SIGNING_CONSTANT STREQUAL "")
  string(LENGTH "${PYRROX_DEVICE_SIGNING_CONSTANT}" pyrrox_signing_length)
  if(NOT pyrrox_signing_length EQUAL 32 OR NOT PYRROX_DEVICE_SIGNING_CONSTANT MATCHES "^[A-Za-z]+$")
    message(FATAL_ERROR "PYRROX_DEVICE_SIGNING_CONSTANT must be exactly 32 ASCII letters (or empty)")
  endif()
endif()

# The eight host labels of the manual diagnostics' validation test cases, in
# the order hosts are matched against them: the home region's search portal,
# its web portal, its video site and its shopping site, then an international
# search engine, an international video site, that video site's media host and
# an international code-hosting site. Each a distinct lower-case registrable
# domain (two labels or more, letters, digits and inner hyphens), so that a
# host matches it as itself or after a dot. The defaults are placeholders
# under ".example". The native table (a header generated in the build tree)
# and the page's list (through vite's `define`) are both made from it; the
# ninth label, "other-redacted", is fixed.
set(PYRROX_VALIDATION_TARGET_LABELS
  "regional-search.example;regional-portal.example;regional-video.example;regional-shop.example;search.example;video.example;video-media.example;code-host.example"
  CACHE STRING "Validation test case target labels (eight lower-case registrable domains, in order)")
list(LENGTH PYRROX_VALIDATION_TARGET_LABELS pyrrox_label_count)
if(NOT pyrrox_label_count EQUAL 8)
  message(FATAL_ERROR "PYRROX_VALIDATION_TARGET_LABELS must list eight domains, not ${pyrrox_label_count}: ${PYRROX_VALIDATION_TARGET_LABELS}")
endif()
set(pyrrox_labels_seen)
foreach(label IN LISTS PYRROX_VALIDATION_TARGET_LABELS)
  if(NOT label MATCHES "^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$")
    message(FATAL_ERROR "PYRROX_VALIDATION_TARGET_LABELS must list lower-case registrable domains: ${label}")
  endif()
  list(FIND pyrrox_labels_seen "${label}" pyrrox_label_index)
  if(NOT pyrrox_label_index EQUAL -1)
    message(FATAL_ERROR "PYRROX_VALIDATION_TARGET_LABELS must list eight distinct domains: ${label} is repeated")
  endif()
  list(APPEND pyrrox_labels_seen "${label}")
endforeach()
# One text for the front end's build, the labels separated by commas.
list(JOIN PYRROX_VALIDATION_TARGET_LABELS "," PYRROX_VALIDATION_TARGET_LABELS_TEXT)
