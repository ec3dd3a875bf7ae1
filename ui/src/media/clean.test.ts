// @vitest-environment node
import { describe, expect, it } from "vitest";
import { cleanTrackInfo } from "./clean";

describe("cleanTrackInfo", () => {
  it.each([
    // title, artist, source, expected title, expected artist
    ["Song (Official Video)", "Band", "chrome.exe", "Song", "Band"],
    ["Song [Official Music Video] (Lyrics)", "Band", "msedge.exe", "Song", "Band"],
    ["Song (HD Remaster)", "Band", "firefox.exe", "Song", "Band"],
    ["Song (Shadow Remix)", "Band", "firefox.exe", "Song (Shadow Remix)", "Band"],
    ["Song (4K)", "Band", "vlc.exe", "Song", "Band"],
    ["Band - Song", "Uploader", "chrome.exe", "Song", "Band"],
    ["Band - Song - Live (Official Audio)", "Uploader", "chrome.exe", "Song - Live", "Band"],
    ["Band - Song", "Band", "Spotify.exe", "Band - Song", "Band"],
    ["Band - Song", "Band", "SpotifyAB.SpotifyMusic_zpdnekdrzrea0!Spotify", "Band - Song", "Band"],
    ["Song", "Band - Topic", "chrome.exe", "Song", "Band"],
    ["Song", "Band-topic", "chrome.exe", "Song", "Band"],
    ["Song", "BandVEVO", "chrome.exe", "Song", "Band"],
    ["Song", "Band   ", "chrome.exe", "Song", "Band"],
    ["Song", "Topical Band", "chrome.exe", "Song", "Topical Band"],
  ])("%s by %s from %s", (title, artist, source, wantTitle, wantArtist) => {
    expect(cleanTrackInfo({ title, artist, source })).toEqual({ title: wantTitle, artist: wantArtist });
  });
});
