// The animated characters that stand for conversations and collaborators: a face on a dark
// disc, in the character's colour, with its own moving part and eyes that blink out of
// step with every other avatar.
import { useMemo } from 'react';
import { AVATAR_CHARACTERS, type AvatarCharacter } from '../stores/conversation';

const CHARACTER_STYLES: Readonly<Record<AvatarCharacter, { colour: string; animation: string }>> = {
  kiv: { colour: '#FF985D', animation: 'kiv-robot-breathe' },
  boxy: { colour: '#F3D45C', animation: 'kiv-robot-antenna' },
  dome: { colour: '#80B9F4', animation: 'kiv-robot-scan' },
  telly: { colour: '#93D5A3', animation: 'kiv-robot-bounce' },
  pill: { colour: '#BEAAF0', animation: 'kiv-robot-sway' },
  hex: { colour: '#70CEC8', animation: 'kiv-robot-turn' },
  phones: { colour: '#F1A77F', animation: 'kiv-robot-bob' },
  bulb: { colour: '#F4A3C4', animation: 'kiv-robot-glow' },
  lens: { colour: '#E3DCCB', animation: 'kiv-robot-focus' },
};

const ROLE_COLOURS = {
  director: '#FF985D',
  maker: '#F3D45C',
  editor: '#93D5A3',
  reader: '#80B9F4',
  learner: '#BEAAF0',
  flower: '#F1A77F',
  flask: '#70CEC8',
} as const;
export type SubagentRole = keyof typeof ROLE_COLOURS;

export interface AvatarProps {
  character?: string;
  role?: string;
  size?: number;
  state?: string;
  entrance?: boolean;
  // Conversation characters move only where the caller allows it (large avatars, the
  // shown or running sidebar row).
  animate?: boolean;
}

function blinkTiming(): { duration: string; delay: string } {
  return { duration: `${(4 + Math.random() * 2).toFixed(2)}s`, delay: `${(-Math.random() * 6).toFixed(2)}s` };
}

export function Avatar({ character, role, size = 24, state, entrance = false, animate }: AvatarProps) {
  const blink = useMemo(blinkTiming, []);
  const isSubagent = character === undefined && role !== undefined;
  const characterId: AvatarCharacter = AVATAR_CHARACTERS.includes(character as AvatarCharacter) ? (character as AvatarCharacter) : 'kiv';
  const roleId: SubagentRole = role && role in ROLE_COLOURS ? (role as SubagentRole) : 'flower';
  const colour = isSubagent ? ROLE_COLOURS[roleId] : CHARACTER_STYLES[characterId].colour;
  const large = size > 24;
  const moving = isSubagent ? state === 'running' : (animate ?? large);
  const classes = ['kiv-avatar', large ? 'kiv-avatar-large' : 'kiv-avatar-small'];
  if (!isSubagent && entrance) classes.push('kiv-avatar-enter');
  const bodyAnimation = isSubagent ? (state === 'running' ? 'kiv-robot-breathe' : state === 'completed' ? 'kiv-robot-nod' : '') : CHARACTER_STYLES[characterId].animation;
  return (
    <svg
      className={classes.join(' ')}
      width={size}
      height={size}
      viewBox="0 0 96 96"
      data-character={isSubagent ? roleId : characterId}
      data-kind={isSubagent ? 'subagent' : 'kiv'}
      data-state={isSubagent ? (state ?? 'idle') : 'idle'}
      aria-hidden="true"
    >
      <clipPath id={`kiv-avatar-clip-${size}`}>
        <circle cx="48" cy="48" r="48" />
      </clipPath>
      <g clipPath={`url(#kiv-avatar-clip-${size})`}>
        <circle cx="48" cy="48" r="48" fill="#1C1D21" />
        {characterId === 'bulb' && !isSubagent && <circle className={moving ? 'kiv-robot-glow' : undefined} cx="48" cy="50" r="40" fill={colour} opacity="0.2" />}
        <g className={['kiv-avatar-body', moving ? bodyAnimation : ''].join(' ').trim()}>
          {characterId === 'boxy' && !isSubagent && <line className={moving ? 'kiv-robot-antenna' : undefined} x1="48" y1="24" x2="48" y2="12" stroke={colour} strokeWidth="4" strokeLinecap="round" />}
          <rect x="20" y="26" width="56" height="50" rx="18" fill={colour} />
          <g className={['kiv-avatar-gaze', isSubagent && moving ? 'kiv-robot-scan' : ''].join(' ').trim()}>
            <g className="kiv-avatar-eyes" style={{ animationDuration: blink.duration, animationDelay: blink.delay }}>
              <circle cx="38" cy="48" r="5" fill="#1C1D21" />
              <circle cx="58" cy="48" r="5" fill="#1C1D21" />
            </g>
          </g>
          {large && <path className="kiv-avatar-mouth" d="M40 62 Q48 68 56 62" stroke="#1C1D21" strokeWidth="3" fill="none" strokeLinecap="round" />}
          {characterId === 'lens' && !isSubagent && <circle className={moving ? 'kiv-robot-rec' : undefined} cx="70" cy="30" r="5" fill="#FF6B5E" />}
        </g>
      </g>
    </svg>
  );
}
