// The sidebar's update button: download, a busy spinner while waiting or installing, and
// restart once an installation needs it.
import { useEffect, useState } from 'react';
import { updateActions, type UpdateStatus } from '../settings/updatePort';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { updateButtonModel } from './updateButtonModel';
import './updateButton.css';

const ICONS = { restart: 'restart_alt', busy: 'progress_activity', download: 'download' } as const;

export function UpdateButton() {
  const t = useT();
  const [status, setStatus] = useState<UpdateStatus>({ status: 'idle' });
  useEffect(() => updateActions().subscribeUpdateStatus(setStatus), []);
  const model = updateButtonModel(status);
  if (!model) return null;
  const label = t(model.labelKey, model.params);
  const press = () => {
    const actions = updateActions();
    void (model.kind === 'restart' ? actions.restartAfterUpdate() : actions.installUpdate());
  };
  return (
    <button
      type="button"
      className={`kiv-update-button kiv-update-${model.kind}`}
      aria-label={label}
      title={label}
      aria-busy={model.kind === 'busy'}
      disabled={model.kind === 'busy'}
      data-update-status={status.status}
      onClick={press}
    >
      <MaterialIcon name={ICONS[model.kind]} />
      {model.kind === 'restart' ? <span className="kiv-update-word">{t('sidebar.update.restart')}</span> : null}
    </button>
  );
}
