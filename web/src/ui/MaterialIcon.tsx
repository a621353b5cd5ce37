// One glyph of the icon font that ships with the page, by its ligature name.
export function MaterialIcon({ name }: { name: string }) {
  return (
    <span className="kiv-icon" aria-hidden="true">
      {name}
    </span>
  );
}
