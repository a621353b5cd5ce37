// The shape of a command table: each command's arguments and the answer its decoder makes of
// what the core returned.
export type CommandSpec = { args: object | undefined; answer: unknown };
export type CommandMap = Record<string, CommandSpec>;

export type Decoders<Map extends CommandMap> = { [Name in keyof Map]: (value: unknown) => Map[Name]['answer'] };
