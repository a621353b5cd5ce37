// Writing text to the clipboard: the clipboard interface when the page has one, else a
// hidden read-only text area copied by the document's copy command.
export const CLIPBOARD_FAILED = 'Clipboard copy failed.';

export async function writeClipboardText(text: string): Promise<void> {
  if (typeof navigator !== 'undefined' && navigator.clipboard?.writeText) {
    await navigator.clipboard.writeText(text);
    return;
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.readOnly = true;
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  try {
    area.select();
    if (!document.execCommand('copy')) throw new Error(CLIPBOARD_FAILED);
  } finally {
    area.remove();
  }
}
