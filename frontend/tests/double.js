// A scripted stand-in for the launcher's window.qv, injected before the page's scripts.
// The scenario comes from window.__qvScenario; every call is recorded in window.__qvCalls.
(() => {
  const sc = window.__qvScenario || {};
  const listeners = {};
  const calls = (window.__qvCalls = []);
  let seq = sc.state?.seq ?? 1;
  const catalogues = sc.catalogues || { en: {} };
  let lang = sc.lang || "en";
  let settings = Object.assign(
    {
      installDir: "/home/player/Games/Ardenfall",
      defaultDir: "/opt/ardenfall",
      isDefault: false,
      language: lang,
      languages: [
        { code: "en", name: "English" },
        { code: "ru", name: "Русский" },
        { code: "uk", name: "Українська" },
      ],
      stats: false,
      statsOn: false,
      mode: "full",
      canChoose: false,
    },
    sc.settings || {},
  );
  const info = () =>
    Object.assign(
      {
        serverName: "Ardenfall",
        tagline: lang === "ru" ? "Хроники Арденфолла x50" : "Chronicles of Ardenfall x50",
        description: "",
        links: [
          { title: "Discord", url: "https://discord.example/ardenfall" },
          { title: "Telegram", url: "https://t.me/ardenfall" },
          { title: lang === "ru" ? "Форум" : "Forum", url: "https://forum.example/" },
          { title: lang === "ru" ? "Поддержка" : "Support", url: "https://help.example/" },
        ],
        installDir: settings.installDir,
        build: 42,
        version: "3.1.0 (build 5, 1a2b3c4)",
        keys: ["a1b2c3d4"],
        accent: "#AED24F",
        theme: {},
        hasNews: false,
        hasStatus: true,
        apis: [],
      },
      sc.info || {},
    );
  const state = () => Object.assign({ seq, state: "install", message: "", warning: "", suggest: "", bytes: 1610612736,
    diskBytes: 2147483648, free: 53687091200, retryIn: 0, mode: "full", chosen: false, hasPatch: false, canChoose: false,
    fullSize: 0, fullDisk: 0, patchSize: 0, patchDisk: 0 }, sc.state || {}, { seq });
  const fail = sc.fail || {};
  const answers = {
    GetLocale: () => ({ lang, strings: Object.assign({}, catalogues.en, catalogues[lang] || {}) }),
    GetInfo: info,
    Ready: state,
    Start: () => (sc.noStart ? null : { locale: answers.GetLocale(), info: info(), settings: answers.GetSettings(), state: state() }),
    GetState: state,
    Restate: () => {
      seq += 1;
      setTimeout(() => emit("state", state()), 0);
      return null;
    },
    GetNews: () => sc.news || [],
    GetStatus: () => (sc.status === undefined ? { online: true, players: 1287 } : sc.status),
    GetSettings: () => ({ ...settings, language: lang }),
    SaveSettings: (folder, language) => {
      settings = { ...settings, installDir: folder };
      lang = language || lang;
      return { ...settings, language: lang };
    },
    SetLanguage: (code) => {
      lang = code;
      return { ...settings, language: lang };
    },
    BrowseFolder: () => sc.browse ?? "/mnt/games/Ardenfall",
    // Data source answers by id, as the launcher's FetchAPI returns them.
    FetchAPI: (id) => (sc.sources || {})[id] ?? { ok: false, status: 0, error: `no source ${id}` },
  };
  function emit(event, value) {
    for (const fn of listeners[event] || []) fn(value);
  }
  window.__qvEmit = (event, value) => {
    if (event === "state") seq = Math.max(seq, value.seq ?? seq);
    emit(event, value);
  };
  window.qv = {
    call(name, ...args) {
      calls.push({ name, args });
      if (fail[name]) return Promise.reject(new Error(fail[name]));
      const f = answers[name];
      return new Promise((resolve) => setTimeout(() => resolve(f ? f(...args) : null), sc.delay ?? 0));
    },
    on(event, fn) {
      (listeners[event] ||= []).push(fn);
      return () => {
        listeners[event] = listeners[event].filter((x) => x !== fn);
      };
    },
    window: {
      minimise: () => calls.push({ name: "window.minimise", args: [] }),
      close: () => calls.push({ name: "window.close", args: [] }),
      drag: () => calls.push({ name: "window.drag", args: [] }),
      // What the page's splash looks like when the window's own copy gives way to it.
      shown: () => {
        const fill = document.querySelector(".qv-splash-fill");
        const ring = document.querySelector(".qv-splash-rings span");
        calls.push({
          name: "window.shown",
          args: [{
            splash: !!document.querySelector(".qv-splash-name"),
            bar: fill ? fill.style.width : null,
            rings: ring ? getComputedStyle(ring).animationPlayState : null,
          }],
        });
      },
    },
  };
})();
