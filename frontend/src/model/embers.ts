// Where each ember rises, how long it flies and when it starts.

const POS = [6, 13, 21, 29, 37, 46, 55, 63, 72, 80, 88, 95];
const DUR = [13, 16, 11, 18, 14, 12, 17, 15, 12.5, 19, 13.5, 16.5];
const DELAY = [0, 2.4, 5.1, 1.2, 6.8, 3.6, 8.2, 4.4, 9.7, 0.8, 7.3, 10.6];

export interface Ember {
  /** Percent of the window width. */
  left: number;
  /** Seconds. */
  duration: number;
  delay: number;
  /** Size factor. */
  scale: number;
}

export function embers(count: number, speedPercent: number, sizePercent: number): Ember[] {
  const n = Math.min(60, Math.max(0, Math.round(count)));
  const speed = Math.max(0.3, speedPercent / 100);
  const out: Ember[] = [];
  for (let i = 0; i < n; i++) {
    const left = i < 12 ? POS[i]! : ((37 * i + 11) % 91) + 4;
    const duration = i < 12 ? DUR[i]! : 11 + ((7 * i) % 9);
    // 3.7 i modulo 12, rounded to keep the table's tenths exact.
    const delay = i < 12 ? DELAY[i]! : Math.round(((3.7 * i) % 12) * 1000) / 1000;
    out.push({ left, duration: duration / speed, delay: delay / speed, scale: sizePercent / 100 });
  }
  return out;
}
