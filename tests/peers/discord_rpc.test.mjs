// A real Discord RPC client, @xhayper/discord-rpc, against the tests' fake Discord client
// (build/tavrel-fake-discord): if another program's framing, handshake, replies, events, error
// replies and close frames all work with the fake, the native tests that use it mean what they
// say. Skips when the fake has not been built.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@xhayper/discord-rpc';
import { FAKE_DISCORD as FAKE, FakeDiscord } from '../../e2e/fake_discord.mjs';

/** The frames the fake received, with their bodies parsed. */
const frames = (fake) =>
  fake.lines.filter((l) => l.kind === 'frame').map((l) => ({ opcode: l.opcode, body: JSON.parse(l.body) }));

test('the npm RPC client speaks with the fake Discord client', { skip: !existsSync(FAKE) && 'fake not built' }, async () => {
  const run = await mkdtemp(join(tmpdir(), 'tavrel-peer-'));
  const fake = await FakeDiscord.start(join(run, 'discord-ipc-0'));
  process.env.XDG_RUNTIME_DIR = run;
  const client = new Client({ clientId: '123456789' });
  try {
    await client.login({ scopes: ['rpc'], accessToken: 'peer-token' });
    assert.equal(client.user.id, '100'); // from the fake's AUTHENTICATE reply
    // The fake reports what it received on its own output, which may lag the reply.
    await fake.waitFor((l) => l.kind === 'frame' && JSON.parse(l.body).cmd === 'AUTHENTICATE');
    const [hello, authenticate] = frames(fake);
    assert.deepEqual(hello, { opcode: 0, body: { v: 1, client_id: '123456789' } });
    assert.equal(authenticate.opcode, 1);
    assert.equal(authenticate.body.cmd, 'AUTHENTICATE');
    assert.deepEqual(authenticate.body.args, { access_token: 'peer-token' });

    const channel = await client.request('GET_SELECTED_VOICE_CHANNEL', {});
    assert.equal(channel.data.id, '555');
    assert.deepEqual(channel.data.voice_states.map((v) => v.user.id), ['100', '46137344']);

    await client.subscribe('SPEAKING_START', { channel_id: '555' });
    const speaking = new Promise((ok) => client.once('SPEAKING_START', ok));
    await fake.send({ op: 'push', evt: 'SPEAKING_START', data: { user_id: '46137344' } });
    assert.deepEqual(await speaking, { user_id: '46137344' });

    await fake.send({ op: 'refuse', cmd: 'GET_GUILD', message: 'Gone' });
    await assert.rejects(client.request('GET_GUILD', { guild_id: '777', timeout: 5 }), { message: 'Gone' });

    const disconnected = new Promise((ok) => client.once('disconnected', ok));
    await fake.send({ op: 'close', body: { code: 4000, message: 'bye' } });
    await disconnected;
  } finally {
    await client.destroy().catch(() => {});
    await fake.stop();
    await rm(run, { recursive: true, force: true });
  }
});
