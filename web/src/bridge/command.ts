// The page's one typed way to call a command of the core: each area's table names what a
// command takes and decodes what it answers, so no caller trusts the shape of an answer.
// Names and argument keys are the core's (its access lists name them).
import { callBackendCommand, callCommand } from './bridge';
import { appDecoders, type AppCommands } from './commands/app';
import { accountDecoders, type AccountCommands } from './commands/account';
import { conversationStoreDecoders, type ConversationStoreCommands } from './commands/conversationStore';
import { mediaDecoders, type MediaCommands } from './commands/media';
import { runtimeDecoders, type RuntimeCommands } from './commands/runtime';
import { settingsDecoders, type SettingsCommands } from './commands/settings';
import { harnessDecoders, type HarnessCommands } from './harnessCommands';
import type { CommandArgs } from './transport';

export type Commands = HarnessCommands & ConversationStoreCommands & SettingsCommands & RuntimeCommands & AccountCommands & MediaCommands & AppCommands;
export type CommandName = keyof Commands;
export type CommandArgsOf<Name extends CommandName> = Commands[Name]['args'];
export type CommandAnswer<Name extends CommandName> = Commands[Name]['answer'];

// Each area's decoders; a command belongs to one area only.
export const commandTables: Record<string, Record<string, (value: unknown) => unknown>> = {
  harness: harnessDecoders,
  conversationStore: conversationStoreDecoders,
  settings: settingsDecoders,
  runtime: runtimeDecoders,
  account: accountDecoders,
  media: mediaDecoders,
  app: appDecoders,
};

const decoders: { [Name in CommandName]: (value: unknown) => CommandAnswer<Name> } = {
  ...harnessDecoders,
  ...conversationStoreDecoders,
  ...settingsDecoders,
  ...runtimeDecoders,
  ...accountDecoders,
  ...mediaDecoders,
  ...appDecoders,
};

// The commands that reach the Kiv server: a failure there is a backend error envelope,
// turned into a `KivBackendCommandError`.
const reachesServer = (name: string) => name.startsWith('backend_') || name === 'set_local_skill_enabled';

// Arguments may be left out where a command takes none.
type ArgsParameter<Name extends CommandName> = undefined extends CommandArgsOf<Name>
  ? [args?: CommandArgsOf<Name>]
  : [args: CommandArgsOf<Name>];

// Sends one command and decodes its answer; a failure rejects as the core answered it, and an
// answer its decoder refuses rejects with the decoder's error.
export async function command<Name extends CommandName>(name: Name, ...args: ArgsParameter<Name>): Promise<CommandAnswer<Name>> {
  const sent = (args[0] ?? {}) as CommandArgs;
  const answer = reachesServer(name) ? await callBackendCommand(name, sent) : await callCommand(name, sent);
  return decoders[name](answer) as CommandAnswer<Name>;
}
