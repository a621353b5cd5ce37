// A button with a drop-down menu inside the settings dialog. The menu takes the focus when
// it opens, arrows move between its items, and it closes when the focus or a press goes
// elsewhere. Escape closes only the menu (the dialog around it stays open) and gives the
// focus back to the button, so the next Escape is not lost on the page's body. Pressing an
// item keeps the focus inside the menu until the item has run.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { MaterialIcon } from '../ui/MaterialIcon';

export interface MenuItem {
  label: string;
  disabled?: boolean;
  onSelect: () => void;
}

export interface MenuButtonProps {
  label: string;
  icon?: string;
  text?: ReactNode;
  disabled?: boolean;
  className?: string;
  items: readonly MenuItem[];
}

export function MenuButton({ label, icon, text, disabled, className, items }: MenuButtonProps) {
  const [open, setOpen] = useState(false);
  const wrapper = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  const menuItems = () => Array.from(menu.current?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]:not(:disabled)') ?? []);

  useEffect(() => {
    if (!open) return undefined;
    menuItems()[0]?.focus();
    // A press outside that moves no focus (on text, or where nothing can take it) closes too.
    const onPointerDown = (event: PointerEvent) => {
      if (!wrapper.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    return () => document.removeEventListener('pointerdown', onPointerDown, true);
  }, [open]);

  const closeToButton = () => {
    setOpen(false);
    button.current?.focus();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      closeToButton();
      return;
    }
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    event.preventDefault();
    const list = menuItems();
    const at = list.indexOf(document.activeElement as HTMLButtonElement);
    const step = event.key === 'ArrowDown' ? 1 : -1;
    list[(at + step + list.length) % list.length]?.focus();
  };

  return (
    <div
      ref={wrapper}
      className={['kiv-menu', className].filter(Boolean).join(' ')}
      onBlur={(event) => {
        const next = event.relatedTarget as Node | null;
        if (next && !wrapper.current?.contains(next)) setOpen(false);
      }}
    >
      <button
        ref={button}
        type="button"
        aria-label={label}
        title={text === undefined ? label : undefined}
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => setOpen((value) => !value)}
      >
        {icon && <MaterialIcon name={icon} />}
        {text}
      </button>
      {open && (
        <div ref={menu} role="menu" aria-label={label} className="kiv-menu-list" onKeyDown={onKeyDown}>
          {items.map((item) => (
            <button
              key={item.label}
              type="button"
              role="menuitem"
              disabled={item.disabled}
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => {
                closeToButton();
                item.onSelect();
              }}
            >
              {item.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
