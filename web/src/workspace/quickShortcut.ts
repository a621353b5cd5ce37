// The Quick window's global shortcut. Registrations and unregistrations queue on one
// promise chain so that they never overlap; a change of the accelerator unregisters the
// old one before the new one is registered.
import type { ShortcutEvent } from '../bridge/shellServices';

export const DEFAULT_QUICK_SHORTCUT = 'CommandOrControl+Shift+Space';

export interface ShortcutShell {
  hasHost(): boolean;
  isRegistered(accelerator: string): Promise<boolean>;
  register(accelerator: string, handler: (event: ShortcutEvent) => void): Promise<void>;
  unregister(accelerator: string): Promise<void>;
  showQuickWindow(): Promise<unknown>;
}

export class QuickShortcut {
  private chain: Promise<void> = Promise.resolve();
  private registered?: string;

  constructor(private readonly shell: ShortcutShell) {}

  register(accelerator: string): Promise<void> {
    return this.enqueue(() => this.registerNow(accelerator));
  }

  unregister(): Promise<void> {
    return this.enqueue(() => this.forgetRegistered());
  }

  private enqueue(step: () => Promise<void>): Promise<void> {
    this.chain = this.chain.then(step, step);
    return this.chain;
  }

  private async forgetRegistered(): Promise<void> {
    const previous = this.registered;
    this.registered = undefined;
    if (previous === undefined) return;
    try {
      if (await this.shell.isRegistered(previous)) await this.shell.unregister(previous);
    } catch (error) {
      console.warn('Failed to unregister Quick Kiv shortcut', error);
    }
  }

  private async registerNow(accelerator: string): Promise<void> {
    if (!this.shell.hasHost()) return;
    const wanted = accelerator.trim();
    if (this.registered !== undefined && this.registered !== wanted) await this.forgetRegistered();
    if (wanted === '' || this.registered === wanted) return;
    try {
      if (!(await this.shell.isRegistered(wanted))) {
        await this.shell.register(wanted, (event) => {
          if (event.state === undefined || event.state === 'Pressed') void this.shell.showQuickWindow();
        });
      }
      this.registered = wanted;
    } catch (error) {
      console.warn('Failed to register Quick Kiv shortcut', error);
    }
  }
}
