// The SlashMenu under a "/" in the composer: enabled skills, then plugin commands, with
// covers, names and descriptions. Pressing the pointer on it keeps the editor's focus.
import { useState } from 'react';
import { useT } from '../../texts/t';
import { MaterialIcon } from '../../ui/MaterialIcon';
import { PLUGIN_COMMAND_CATEGORY, PLUGIN_COMMANDS_FAILED } from './pluginCommands';
import type { SlashEntry, SlashMenuModel } from './useSlashMenu';

function Cover({ entry }: { entry: SlashEntry }) {
  const [failed, setFailed] = useState(false);
  const cover = entry.skill?.cover;
  if (cover && !failed) return <img className="kiv-slash-cover" src={cover} alt="" onError={() => setFailed(true)} />;
  return (
    <span className="kiv-slash-cover">
      <MaterialIcon name={entry.command ? 'terminal' : 'extension'} />
    </span>
  );
}

export function SlashMenu(props: { model: SlashMenuModel; onPick(index: number): void; onHighlight(index: number): void }) {
  const t = useT();
  const { model } = props;
  if (!model.range) return null;
  return (
    <div className="kiv-slash-menu" role="listbox" data-kiv-slash-menu="" onMouseDown={(event) => event.preventDefault()}>
      {model.pluginsFailed ? <div className="kiv-slash-status">{PLUGIN_COMMANDS_FAILED}</div> : null}
      {model.entries.length === 0 ? (
        <div className="kiv-slash-empty">{t(model.anyEntries ? 'composer.skill.noMatch' : 'composer.skill.empty')}</div>
      ) : null}
      {model.entries.map((entry, index) => (
        <div key={`${entry.command ? 'command' : 'skill'}:${entry.name}`}>
          {entry.command && !model.entries[index - 1]?.command ? <div className="kiv-slash-category">{PLUGIN_COMMAND_CATEGORY}</div> : null}
          <button
            type="button"
            role="option"
            className="kiv-slash-row"
            aria-selected={index === model.highlighted}
            onMouseEnter={() => props.onHighlight(index)}
            onClick={() => props.onPick(index)}
          >
            <Cover entry={entry} />
            <span>
              <span className="kiv-slash-name">{entry.displayName}</span>
              {entry.description ? <span className="kiv-slash-description">{entry.description}</span> : null}
            </span>
          </button>
        </div>
      ))}
      <div className="kiv-slash-hint">{t('composer.skill.menuHint')}</div>
    </div>
  );
}
