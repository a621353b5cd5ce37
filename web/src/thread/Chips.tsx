// The chips of thread text: a local path (reveals it in its folder), an After Effects
// reference written in text, and a skill.
import { useState } from 'react';
import { revealInFolder } from '../bridge/openExternal';
import { referenceIcon } from './referencePresentation';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { lastPathSegment } from './localPaths';

export function PathChip({ path }: { path: string }) {
  const t = useT();
  const [failed, setFailed] = useState(false);
  const reveal = async () => {
    let shown = false;
    try {
      shown = await revealInFolder(path);
    } catch {
      shown = false;
    }
    setFailed(!shown);
  };
  return (
    <span className="kiv-path-chip-wrap">
      <button type="button" className="kiv-chip kiv-path-chip" title={path} data-kiv-path={path} onClick={() => void reveal()}>
        <MaterialIcon name="description" />
        <span>{lastPathSegment(path)}</span>
      </button>
      {failed ? <span className="kiv-chip-failure">{t('thread.media.revealFailed')}</span> : null}
    </span>
  );
}

export function ReferenceChip({ compName, layerName }: { compName: string; layerName?: string }) {
  const label = layerName ? `${compName} / ${layerName}` : compName;
  const icon = referenceIcon(layerName ? { type: 'layer', layerName } : { type: 'comp' });
  return (
    <span className="kiv-chip kiv-reference-chip" title={label}>
      <MaterialIcon name={icon} />
      <span>{label}</span>
    </span>
  );
}

export function SkillChip({ name }: { name: string }) {
  return (
    <span className="kiv-chip kiv-skill-chip" title={name}>
      <MaterialIcon name="extension" />
      <span>{name}</span>
    </span>
  );
}
