// The storyboard viewer's actions — copying a colour or the path, showing the folder,
// opening the page in the browser — with a short notice or an error to show for each.
import { useEffect, useRef, useState } from 'react';
import { openStoryboard } from '../bridge/commands';
import { revealInFolder } from '../bridge/openExternal';
import { writeClipboardText } from './clipboard';
import { storyboardText as zh, type Storyboard } from './storyboardView';

const NOTICE_MS = 1800;

// A short notice that clears itself, one at a time.
function useNotice(): [string | undefined, (text: string) => void] {
  const [notice, setNotice] = useState<string>();
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return [
    notice,
    (text) => {
      clearTimeout(timer.current);
      setNotice(text);
      timer.current = setTimeout(() => setNotice(undefined), NOTICE_MS);
    },
  ];
}

export function useStoryboardActions(storyboard: Storyboard) {
  const [notice, showNotice] = useNotice();
  const [actionError, setActionError] = useState<string>();

  const copy = async (text: string) => {
    try {
      await writeClipboardText(text);
      showNotice(zh('thread.storyboard.copied'));
    } catch {
      showNotice(zh('thread.storyboard.copyFailed'));
    }
  };
  const reveal = async () => {
    setActionError(undefined);
    try {
      if (!(await revealInFolder(storyboard.directory))) throw new Error('no host');
    } catch {
      setActionError(zh('thread.storyboard.revealFailed'));
    }
  };
  const openInBrowser = async () => {
    setActionError(undefined);
    try {
      await openStoryboard(storyboard.directory);
    } catch {
      setActionError(zh('thread.storyboard.openFailed'));
    }
  };

  return { notice, actionError, copy, reveal, openInBrowser };
}
