// The marquee's run: copies = 1 + ceil(container / copy), at least 1; one pass lasts
// copy × copies / speed seconds, at least 4.
export function marqueeRun(container: number, copy: number, speed: number): { copies: number; seconds: number } {
  if (copy <= 0) return { copies: 1, seconds: 4 };
  const copies = Math.max(1, 1 + Math.ceil(container / copy));
  return { copies, seconds: Math.max(4, (copy * copies) / speed) };
}
