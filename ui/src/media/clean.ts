// Track names as players report them, cleaned for a lyrics lookup: video-site decorations off
// the artist and title, and the "Artist - Song" titles of browser players split.

export type TrackNames = { title: string; artist: string; source: string };

const TOPIC = /\s*-\s*topic$/i;
const VEVO = /vevo$/i;
const DECORATION = /\s*[([][^)\]]*(official|video|audio|lyric|visualizer|mv|hd|4k)[^)\]]*[)\]]/gi;

export function cleanTrackInfo({ title, artist, source }: TrackNames): { title: string; artist: string } {
  let a = artist.replace(TOPIC, "").replace(VEVO, "");
  let t = title.replace(DECORATION, "");
  // Spotify reports the artist separately and uses " - " inside real song names.
  if (!/spotify/i.test(source) && t.includes(" - ")) {
    const parts = t.split(" - ");
    a = parts[0];
    t = parts.slice(1).join(" - ");
  }
  return { title: t.trim(), artist: a.trim() };
}
