// Follow mode of the scroll area: a view near its effective bottom follows new content; a
// wheel or touch move stops following, scrolling back near the bottom resumes it, and new
// content while not following offers a "new messages" button.
import { useCallback, useEffect, useRef, useState } from 'react';
import { installWorkspaceHooks } from '../contracts/workspaceHooks';

export const FOLLOW_DISTANCE_PX = 80;
export const FOLLOW_DELAY_MS = 80;
const COMPOSER_CLEARANCE_DEFAULT_PX = 560;
const BOTTOM_ALLOWANCE_PX = 48;

function composerClearance(element: HTMLElement): number {
  const value = getComputedStyle(element).getPropertyValue('--kiv-composer-dock-clearance').trim();
  const parsed = Number.parseFloat(value);
  return Number.isFinite(parsed) ? parsed : COMPOSER_CLEARANCE_DEFAULT_PX;
}

export function effectiveBottom(element: HTMLElement): number {
  return element.scrollHeight - element.clientHeight - Math.min(BOTTOM_ALLOWANCE_PX, composerClearance(element));
}

export function useFollowScroll(element: HTMLElement | null, contentKey: string, sessionId: string) {
  const following = useRef(true);
  const furthest = useRef(0);
  const [showNewMessages, setShowNewMessages] = useState(false);

  const scrollToBottom = useCallback(() => {
    if (!element) return;
    element.scrollTop = Math.max(0, effectiveBottom(element));
    furthest.current = element.scrollTop;
  }, [element]);

  const resume = useCallback(() => {
    following.current = true;
    setShowNewMessages(false);
    scrollToBottom();
  }, [scrollToBottom]);

  // Switching sessions follows again.
  useEffect(() => {
    following.current = true;
    furthest.current = 0;
    setShowNewMessages(false);
  }, [sessionId]);

  useEffect(() => {
    if (!element) return undefined;
    const stop = () => {
      following.current = false;
    };
    // The workspace stops following too, when the user scrolls over the composer dock or
    // jumps to a collaborator's place.
    installWorkspaceHooks({ stopFollowingNewest: stop });
    const onScroll = () => {
      furthest.current = Math.max(furthest.current, element.scrollTop);
      if (effectiveBottom(element) - element.scrollTop <= FOLLOW_DISTANCE_PX) {
        following.current = true;
        setShowNewMessages(false);
      }
    };
    element.addEventListener('wheel', stop, { passive: true });
    element.addEventListener('touchmove', stop, { passive: true });
    element.addEventListener('scroll', onScroll, { passive: true });
    const resized =
      typeof ResizeObserver === 'undefined'
        ? null
        : new ResizeObserver(() => {
            if (following.current) scrollToBottom();
          });
    for (const child of Array.from(element.children)) resized?.observe(child);
    return () => {
      element.removeEventListener('wheel', stop);
      element.removeEventListener('touchmove', stop);
      element.removeEventListener('scroll', onScroll);
      resized?.disconnect();
      installWorkspaceHooks({ stopFollowingNewest: () => {} });
    };
  }, [element, scrollToBottom]);

  useEffect(() => {
    if (!element) return undefined;
    if (following.current) {
      const timer = setTimeout(scrollToBottom, FOLLOW_DELAY_MS);
      return () => clearTimeout(timer);
    }
    if (effectiveBottom(element) - furthest.current > FOLLOW_DISTANCE_PX) setShowNewMessages(true);
    return undefined;
  }, [element, contentKey, scrollToBottom]);

  return { showNewMessages, resume };
}
