// The files a turn delivered, under its final answer: each described by the core, with the
// action of its kind (open, run or import in After Effects, copy an expression, add a
// skill), adding to the Dock and revealing it in its folder.
import { useEffect, useRef, useState } from 'react';
import { hasDesktopHost } from '../bridge/bridge';
import { command } from '../bridge/command';
import { installLocalSkill, openDeliveryFile, readDeliveryExpression } from '../bridge/commands';
import { revealInFolder } from '../bridge/openExternal';
import { overlayStore } from '../stores/overlayStore';
import { useWorkspace } from '../contracts/workspaceStore';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { writeClipboardText } from './clipboard';
import {
  actionOfKind, descriptionGroups, fileDetail, folderOf, iconOfKind, nameOf, promptKeyOf, quotedPath, type FileDescription, type PromptAction,
} from './deliveredFileRules';
import { ImageThumbnail } from './ImageThumbnail';
import type { DeliveredFile } from './deliveredFiles';
import { useThreadHandlers } from './threadHandlers';

const WIDE_CARD_PX = 560;

async function describe(files: readonly DeliveredFile[], currentDirectory: string | undefined): Promise<Map<string, FileDescription>> {
  const described = new Map<string, FileDescription>();
  if (!hasDesktopHost()) return described;
  for (const [directory, paths] of descriptionGroups(files, currentDirectory)) {
    try {
      const answer = await command('describe_local_files', { paths, aeProjectDirectory: directory || null });
      for (const entry of answer ?? []) described.set(entry.path, entry as FileDescription);
    } catch {
      // A failed call counts as no descriptions.
    }
  }
  return described;
}

function useCardWidth() {
  const element = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(WIDE_CARD_PX);
  useEffect(() => {
    const node = element.current;
    if (!node || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(() => setWidth(node.clientWidth));
    observer.observe(node);
    return () => observer.disconnect();
  }, []);
  return { element, wide: width >= WIDE_CARD_PX };
}

function Cover({ path, directory }: { path: string; directory?: string }) {
  const [url, setUrl] = useState<string>();
  useEffect(() => {
    let address: string | undefined;
    let current = true;
    command('read_local_image_reference', { request: { path, aeProjectDirectory: directory } })
      .then((read) => {
        if (!current || !read) return;
        address = URL.createObjectURL(new Blob([Uint8Array.from(read.bytes)], { type: read.mimeType }));
        setUrl(address);
      })
      .catch(() => undefined);
    return () => {
      current = false;
      if (address) URL.revokeObjectURL(address);
    };
  }, [path, directory]);
  return url ? <img src={url} alt="" /> : null;
}

// The row's picture: the file's cover, a thumbnail of a picture, or its kind's icon.
function FileTile({ file, description, directory, sessionId, name }: Omit<RowProps, 'alone' | 'wide'> & { name: string }) {
  const kind = description?.kind ?? 'other';
  const exists = description?.exists === true;
  if (exists && description?.coverPath) return <Cover path={description.coverPath} directory={directory} />;
  if (exists && kind === 'image') return <ImageThumbnail request={{ sessionId, path: file.path, size: 96, projectDirectory: directory }} alt={name} width={48} />;
  return <MaterialIcon name={iconOfKind(kind)} />;
}

interface RowProps {
  file: DeliveredFile;
  description?: FileDescription;
  alone: boolean;
  wide: boolean;
  directory?: string;
  sessionId: string;
}

function FileRow({ file, description, alone, wide, directory, sessionId }: RowProps) {
  const t = useT();
  const { onRunPrompt } = useThreadHandlers();
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [installed, setInstalled] = useState(!!description?.installed);
  const [confirming, setConfirming] = useState(false);
  const kind = description?.kind ?? 'other';
  const exists = description?.exists === true;
  const name = description?.displayName || nameOf(file.path);
  const run = async (work: () => Promise<unknown>, failure = t('thread.deliverable.actionFailed')) => {
    setBusy(true);
    setMessage(null);
    try {
      await work();
    } catch {
      setMessage(failure);
    } finally {
      setBusy(false);
    }
  };
  const reveal = () =>
    run(async () => {
      if (!(await revealInFolder(file.path))) throw new Error();
    }, t('thread.media.revealFailed'));
  const prompt = (action: PromptAction) =>
    run(async () => {
      if (!onRunPrompt) throw new Error();
      await onRunPrompt(t(promptKeyOf(action), { path: quotedPath(file.path) }));
    });
  const install = () =>
    run(async () => {
      await installLocalSkill({ sourceDir: file.path, aeProjectDirectory: directory ?? null });
      setInstalled(true);
    });
  const addSkill = () =>
    run(async () => {
      const [again] = [...(await describe([{ ...file, projectDirectory: directory }], directory)).values()];
      if (!again?.exists || again.kind !== 'skill') throw new Error();
      if (again.destinationExists) return setConfirming(true);
      await installLocalSkill({ sourceDir: file.path, aeProjectDirectory: directory ?? null });
      setInstalled(true);
    });
  const perform = () => {
    const action = actionOfKind(kind);
    if (action === 'open') return run(() => openDeliveryFile({ path: file.path, aeProjectDirectory: directory ?? null }));
    if (action === 'copyExpression')
      return run(async () => {
        await writeClipboardText(await readDeliveryExpression({ path: file.path, aeProjectDirectory: directory ?? null }));
        setMessage(t('common.copied'));
      });
    return prompt(action);
  };

  const detail = fileDetail(description, t);
  const action = actionOfKind(kind);
  const actionIcon = action === 'copyExpression' ? 'content_copy' : action === 'open' ? 'open_in_new' : 'play_arrow';
  const dockable = kind === 'script' || kind === 'expression';
  return (
    <div className="kiv-delivered-row" data-kiv-file={file.path} data-kiv-kind={kind} data-kiv-missing={description && !exists ? 'true' : undefined}>
      <span className="kiv-delivered-tile">
        <FileTile file={file} description={description} directory={directory} sessionId={sessionId} name={name} />
      </span>
      <span className="kiv-delivered-text">
        <span title={folderOf(file.path)}>{name}</span>
        {kind === 'skill' ? <span className="kiv-muted">Skill</span> : null}
        <span className="kiv-muted">{detail}</span>
        {message ? <span className="kiv-delivered-message">{message}</span> : null}
      </span>
      <span className="kiv-delivered-actions">
        {!exists ? (
          description ? (
            <button type="button" className="kiv-button" onClick={() => void run(() => writeClipboardText(file.path))}>
              {t('thread.media.copyPath')}
            </button>
          ) : null
        ) : kind === 'skill' ? (
          <>
            {installed ? (
              <>
                <span className="kiv-muted">{t('thread.deliverable.skillInstalled')}</span>
                <button type="button" className="kiv-button" onClick={() => overlayStore.getState().openSkill(description?.skillId ?? nameOf(file.path))}>
                  {t('thread.deliverable.skillSettings')}
                </button>
              </>
            ) : (
              <button type="button" className="kiv-button kiv-button-primary" disabled={busy} onClick={() => void addSkill()}>
                {t('thread.deliverable.addSkill')}
              </button>
            )}
            <button type="button" className="kiv-button" disabled={busy} onClick={() => void reveal()}>
              {t('thread.media.reveal')}
            </button>
            {description?.hasReport ? (
              <button
                type="button"
                className="kiv-button"
                disabled={busy}
                onClick={() => void run(() => openDeliveryFile({ path: `${file.path.replace(/[\\/]+$/, '')}/references/report.md`, aeProjectDirectory: directory ?? null }))}
              >
                {t('thread.deliverable.viewReport')}
              </button>
            ) : null}
          </>
        ) : !alone ? (
          <button type="button" className="kiv-icon-button" aria-label={`${t('thread.media.reveal')} · ${nameOf(file.path)}`} disabled={busy} onClick={() => void reveal()}>
            <MaterialIcon name="folder_open" />
          </button>
        ) : (
          <>
            <button type="button" className={action === 'open' ? 'kiv-button' : 'kiv-button kiv-button-primary'} data-kiv-action={action} disabled={busy} onClick={() => void perform()}>
              <MaterialIcon name={actionIcon} /> {t(`thread.deliverable.${action}`)}
            </button>
            {dockable && wide ? (
              <button type="button" className="kiv-button" data-kiv-action="addToDock" disabled={busy} onClick={() => void prompt('addToDock')}>
                <MaterialIcon name="dock_to_bottom" /> {t('thread.deliverable.addToDock')}
              </button>
            ) : null}
            {kind !== 'expression' && wide ? (
              <button type="button" className="kiv-button" data-kiv-action="reveal" disabled={busy} onClick={() => void reveal()}>
                {t('thread.media.reveal')}
              </button>
            ) : null}
          </>
        )}
      </span>
      {confirming ? (
        <div className="kiv-delivered-confirm" role="alertdialog" aria-label={t('thread.deliverable.replaceSkill', { name: nameOf(file.path) })}>
          <span>{t('thread.deliverable.replaceSkill', { name: nameOf(file.path) })}</span>
          <button type="button" className="kiv-button" onClick={() => setConfirming(false)}>
            {t('common.cancel')}
          </button>
          <button type="button" className="kiv-button kiv-button-primary" onClick={() => (setConfirming(false), void install())}>
            {t('thread.deliverable.addSkill')}
          </button>
        </div>
      ) : null}
    </div>
  );
}

export function DeliveredFilesCard({ files, sessionId }: { files: readonly DeliveredFile[]; sessionId: string }) {
  const t = useT();
  const current = useWorkspace((state) => state.runtimeStatus.projectDirectory as string | undefined);
  const [described, setDescribed] = useState<{ key: string; map: Map<string, FileDescription> }>();
  const { element, wide } = useCardWidth();
  const key = JSON.stringify([files, current ?? null]);
  useEffect(() => {
    let fresh = true;
    void describe(files, current).then((map) => fresh && setDescribed({ key, map }));
    return () => {
      fresh = false;
    };
  }, [key]); // eslint-disable-line react-hooks/exhaustive-deps
  const [revealFailed, setRevealFailed] = useState(false);
  if (described?.key !== key) return <div ref={element} className="kiv-delivered" data-kiv-block="delivered" aria-busy="true" />;
  const existing = files.filter((file) => described.map.get(file.path)?.exists);
  const revealAll = async () => {
    const shown = await Promise.all(existing.map((file) => revealInFolder(file.path).catch(() => false)));
    setRevealFailed(shown.some((ok) => !ok));
  };
  return (
    <div ref={element} className="kiv-delivered" data-kiv-block="delivered">
      {files.length > 1 ? (
        <div className="kiv-delivered-header">
          <span>{t('thread.deliverable.count', { count: files.length })}</span>
          {existing.length ? (
            <button type="button" className="kiv-button" onClick={() => void revealAll()}>
              {t('thread.deliverable.revealAll')}
            </button>
          ) : null}
          {revealFailed ? <span className="kiv-delivered-message">{t('thread.media.revealFailed')}</span> : null}
        </div>
      ) : null}
      {files.map((file) => (
        <FileRow
          key={file.path}
          file={file}
          description={described.map.get(file.path)}
          alone={files.length === 1}
          wide={wide}
          directory={file.projectDirectory ?? current}
          sessionId={sessionId}
        />
      ))}
    </div>
  );
}
