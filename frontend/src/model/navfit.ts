// How the top bar's tabs fit their strip: at full size, else compact, else the first ones that
// fit with the rest moved to a menu.

export type TabFit = { compact: boolean; shown: number };

const sum = (xs: number[]) => xs.reduce((a, b) => a + b, 0);

/**
 * widths and compactWidths: each tab's natural width (separator included) in either look;
 * room: the strip's width; more: the width a menu button takes in the strip (0 when the
 * overflow goes to a menu that is already there).
 */
export function fitTabs(widths: number[], compactWidths: number[], room: number, more: number): TabFit {
  if (sum(widths) <= room) return { compact: false, shown: widths.length };
  if (sum(compactWidths) <= room) return { compact: true, shown: widths.length };
  let used = more;
  let shown = 0;
  for (const w of compactWidths) {
    if (used + w > room) break;
    used += w;
    shown += 1;
  }
  return { compact: true, shown };
}
