// Address rules of the embedded media blocks.

const ID = "[A-Za-z0-9_-]{11}";
const YOUTUBE_PATTERNS = [
  new RegExp(`youtu\\.be/(${ID})`),
  new RegExp(`[?&]v=(${ID})`),
  new RegExp(`/(?:embed|shorts)/(${ID})`),
];

export function youtubeId(value: string): string | null {
  const t = value.trim();
  if (new RegExp(`^${ID}$`).test(t)) return t;
  for (const re of YOUTUBE_PATTERNS) {
    const m = re.exec(t);
    if (m?.[1]) return m[1];
  }
  return null;
}

// The privacy-enhanced player.
export function youtubeEmbed(id: string, autoplay: boolean, mute: boolean): string {
  const q = ["rel=0", "modestbranding=1"];
  if (autoplay) q.push("autoplay=1");
  if (mute || autoplay) q.push("mute=1");
  return `https://www.youtube-nocookie.com/embed/${id}?${q.join("&")}`;
}

// An http or https address with a host; the bare "https://" of a new block shows nothing.
export function webviewAddress(url: string): string | null {
  const t = url.trim();
  if (!/^https?:\/\//i.test(t)) return null;
  try {
    const u = new URL(t);
    return u.hostname ? t : null;
  } catch {
    return null;
  }
}

export function isWebAddress(url: string): boolean {
  return /^https?:\/\//i.test(url.trim());
}
