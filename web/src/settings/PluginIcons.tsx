// A plugin's picture (the marketplace icon, else a generic one) and a connection's software
// mark, chosen by the software icon rule.
import { MaterialIcon } from '../ui/MaterialIcon';
import { softwareIcon, type PluginServer, type SoftwareIcon } from './pluginRules';

export function PluginIcon({ iconUrl }: { iconUrl?: string }) {
  return <span className="kiv-plugin-icon">{iconUrl ? <img src={iconUrl} alt="" width={32} height={32} /> : <MaterialIcon name="extension" />}</span>;
}

const SOFTWARE_MARKS: Record<Exclude<SoftwareIcon, 'extension'>, string> = {
  adobeaftereffects: 'Ae',
  adobeillustrator: 'Ai',
  adobephotoshop: 'Ps',
  adobepremierepro: 'Pr',
  blender: 'Bl',
  cinema4d: 'C4D',
  davinciresolve: 'DR',
  figma: 'Fg',
};

export function SoftwareMark({ server }: { server: Pick<PluginServer, 'software' | 'name' | 'command'> }) {
  const icon = softwareIcon(server);
  return (
    <span className="kiv-plugin-software-icon" data-icon={icon} aria-hidden="true">
      {icon === 'extension' ? <MaterialIcon name="extension" /> : SOFTWARE_MARKS[icon]}
    </span>
  );
}
