// The Quick window's page beside the main one (same browser context, so the same local
// storage and host), at the window's own size, and a task typed and submitted in it.
import { openPage, waitHydrated } from './browser.mjs';
import { pageUrlWith } from './signIn.mjs';

export async function openQuickWindow(context, host, backend) {
  const quick = await openPage(context, pageUrlWith(host, backend, 'mode=quick-kiv'), 'quick-kiv');
  await quick.page.setViewportSize({ width: 640, height: 360 });
  // The window has loaded its conversations long before a user opens it.
  await waitHydrated(quick.page);
  return quick;
}

export async function submitQuickTask(quick, prompt) {
  const editor = quick.page.locator('[data-kiv-composer-editor] [contenteditable="true"]');
  await editor.waitFor({ timeout: 30000 });
  await editor.click();
  await quick.page.keyboard.type(prompt);
  await quick.page.getByRole('button', { name: 'Quick Kiv' }).click();
}
