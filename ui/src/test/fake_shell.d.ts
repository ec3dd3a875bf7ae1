export type FakeCall = { cmd: string; args: any };
export type FakeShell = {
  calls: FakeCall[];
  stored: unknown;
  pendingSettings: boolean;
  setupInfo: Record<string, unknown>;
  fire(event: string, payload?: unknown): void;
  callsOf(cmd: string): FakeCall[];
  listening(event: string): number;
  handlers: Record<string, (args: any, fake: FakeShell) => unknown>;
};
export function installFakeShell(
  win: Window,
  options?: {
    settings?: unknown;
    pendingSettings?: boolean;
    setupInfo?: Record<string, unknown>;
    handlers?: Record<string, (args: any, fake: FakeShell) => unknown>;
  },
): FakeShell;
