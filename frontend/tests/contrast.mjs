// Text contrast as a player sees it: each text's colour against the pixels drawn behind it
// (gradients, pictures and shapes included), read from a screenshot taken with the text hidden.

/** Texts on screen below 4.5:1 (3:1 for large text): [{ text, ratio, need }]. */
export async function lowContrast(page) {
  const texts = await page.evaluate(() => {
    const out = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const s = n.textContent.trim();
      const el = n.parentElement;
      if (!s || !el || el.closest("[aria-hidden=true], .qv-nav-measure, .qv-sr-only, .qv-splash, :disabled, [data-disabled]")) continue;
      const cs = getComputedStyle(el);
      // Text drawn in a gradient (the server name) has no one colour; it is decoration-sized.
      if (cs.webkitTextFillColor === "rgba(0, 0, 0, 0)" || cs.visibility !== "visible") continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      const r = range.getBoundingClientRect();
      if (r.width < 2 || r.height < 2 || r.right < 0 || r.bottom < 0 || r.left > innerWidth || r.top > innerHeight) continue;
      let opacity = 1;
      for (let e = el; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
      const size = parseFloat(cs.fontSize);
      const bold = Number(cs.fontWeight) >= 700;
      out.push({ text: s.slice(0, 40), color: cs.color, opacity, large: size >= 24 || (bold && size >= 18.66),
        box: [r.left, r.top, r.width, r.height].map((v) => Math.round(v)) });
    }
    return out;
  });
  const style = await page.addStyleTag({
    content: "*, *::before, *::after { color: transparent !important; -webkit-text-fill-color: transparent !important; text-shadow: none !important; caret-color: transparent !important; }",
  });
  const shot = (await page.screenshot()).toString("base64");
  await style.evaluate((s) => s.remove());
  return page.evaluate(async ({ shot, texts }) => {
    const img = new Image();
    img.src = `data:image/png;base64,${shot}`;
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext("2d");
    g.drawImage(img, 0, 0);
    const lin = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    const lum = (r, gg, b) => 0.2126 * lin(r) + 0.7152 * lin(gg) + 0.0722 * lin(b);
    const low = [];
    for (const t of texts) {
      const m = t.color.match(/[\d.]+/g).map(Number);
      const alpha = (m[3] ?? 1) * t.opacity;
      const [x, y, w, h] = t.box;
      const px = g.getImageData(Math.max(0, x), Math.max(0, y), Math.max(1, Math.min(w, c.width - x)), Math.max(1, Math.min(h, c.height - y))).data;
      const ratios = [];
      for (let i = 0; i < px.length; i += 4) {
        const bg = [px[i], px[i + 1], px[i + 2]];
        const fg = [0, 1, 2].map((k) => m[k] * alpha + bg[k] * (1 - alpha));
        const a = lum(...fg), b = lum(...bg);
        ratios.push((Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05));
      }
      ratios.sort((p, q) => p - q);
      // The worst tenth of the pixels behind the text decides; single stray pixels do not.
      const ratio = ratios[Math.floor(ratios.length * 0.1)];
      const need = t.large ? 3 : 4.5;
      if (ratio < need) low.push({ text: t.text, ratio: Math.round(ratio * 100) / 100, need });
    }
    return low;
  }, { shot, texts });
}
