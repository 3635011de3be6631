import { describe, expect, it } from "vitest";
import { webviewAddress, youtubeEmbed, youtubeId } from "./media";

describe("youtube ids", () => {
  it.each<[string, string | null]>([
    ["dQw4w9WgXcQ", "dQw4w9WgXcQ"],
    [" dQw4w9WgXcQ ", "dQw4w9WgXcQ"],
    ["https://youtu.be/dQw4w9WgXcQ", "dQw4w9WgXcQ"],
    ["https://youtu.be/dQw4w9WgXcQ?t=5", "dQw4w9WgXcQ"],
    ["https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=x", "dQw4w9WgXcQ"],
    ["https://www.youtube.com/watch?feature=a&v=a-_B1c2D3e4", "a-_B1c2D3e4"],
    ["https://www.youtube.com/embed/dQw4w9WgXcQ", "dQw4w9WgXcQ"],
    ["https://youtube.com/shorts/dQw4w9WgXcQ", "dQw4w9WgXcQ"],
    ["dQw4w9WgXc", null],
    ["https://example.com/video", null],
    ["", null],
  ])("%j", (v, id) => {
    expect(youtubeId(v)).toBe(id);
  });

  it("a short link and the bare id embed the same video", () => {
    expect(youtubeId("https://youtu.be/dQw4w9WgXcQ")).toBe(youtubeId("dQw4w9WgXcQ"));
  });

  it.each<[boolean, boolean, string]>([
    [false, false, "rel=0&modestbranding=1"],
    [false, true, "rel=0&modestbranding=1&mute=1"],
    [true, false, "rel=0&modestbranding=1&autoplay=1&mute=1"],
  ])("autoplay %s mute %s", (autoplay, mute, query) => {
    expect(youtubeEmbed("dQw4w9WgXcQ", autoplay, mute)).toBe(`https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?${query}`);
  });
});

describe("webview address", () => {
  it.each<[string, string | null]>([
    ["https://", null],
    ["http://", null],
    ["https://example.com/page", "https://example.com/page"],
    ["HTTP://example.com", "HTTP://example.com"],
    ["javascript:alert(1)", null],
    ["example.com", null],
    ["file:///etc/passwd", null],
  ])("%j", (url, shown) => {
    expect(webviewAddress(url)).toBe(shown);
  });
});
