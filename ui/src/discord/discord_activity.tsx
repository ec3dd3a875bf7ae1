import type { ActivitySources } from "../activities/activity";
import { discordGlyph, discordRow } from "../activities/kind_rows";
import { DiscordCompact, DiscordDetail } from "./discord_views";
import { anyoneSpeaking, shownChannel } from "./model";
import type { DiscordStore } from "./discord_store";

/** The Discord activity's source: the voice channel while connected, with its views. */
export function discordSource(store: DiscordStore): ActivitySources["discord"] {
  const { state, command } = store;
  const channel = shownChannel(state);
  if (!channel) return null;
  return {
    status: state.status,
    hasChannel: true,
    views: () => ({
      compact: <DiscordCompact channel={channel} selfMute={state.selfMute} />,
      detail: (
        <DiscordDetail channel={channel} selfMute={state.selfMute} selfDeaf={state.selfDeaf} canControl={state.canControl} command={command} />
      ),
      row: discordRow({
        channel: channel.name,
        members: channel.members.length,
        talking: anyoneSpeaking(channel),
        canControl: state.canControl,
        selfMuted: state.selfMute,
        mute: () => command("mute"),
      }),
      bubble: discordGlyph(),
    }),
  };
}
