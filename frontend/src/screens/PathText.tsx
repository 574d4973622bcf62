// A file path inside text of either direction: always drawn left to right,
// as a whole, so right-to-left text around it never reorders its parts.
export function PathText({ path }: { path: string }) {
  return (
    <bdi dir="ltr" class="path-text">
      {path}
    </bdi>
  );
}
