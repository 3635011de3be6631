// The built-in settings and full-or-patch dialogs.
import { useEffect, useState } from "react";
import { Dialog, Select } from "radix-ui";
import { Check, ChevronDown, FolderOpen, Package, Puzzle, X } from "lucide-react";
import { bridge, errorText } from "../bridge/qv";
import type { SettingsInfo } from "../bridge/types";
import { sizeText } from "../model/format";
import { isBusy } from "../model/screen";
import { controller, useScreen } from "./controller";
import { returnFocus } from "./focus";

function Frame({ open, onClose, title, children, className }: { open: boolean; onClose: () => void; title: string; children: React.ReactNode; className?: string }) {
  const snap = useScreen();
  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="qv-overlay qv-overlay-dark" />
        <Dialog.Content className={`qv-dialog ${className ?? ""}`} aria-describedby={undefined} onCloseAutoFocus={returnFocus}>
          <Dialog.Title className="qv-dialog-title">{title}</Dialog.Title>
          <Dialog.Close className="qv-dialog-x" aria-label={snap.t("win.close")}>
            <X size={18} aria-hidden="true" />
          </Dialog.Close>
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function SettingsDialog() {
  const snap = useScreen();
  const open = snap.settingsOpen;
  const [info, setInfo] = useState<SettingsInfo | null>(null);
  const [folder, setFolder] = useState("");
  const [lang, setLang] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const busy = isBusy(snap.shown.state);

  useEffect(() => {
    if (!open) return;
    let live = true;
    setInfo(null);
    setError("");
    bridge
      .getSettings()
      .then((s) => {
        if (!live) return;
        setInfo(s);
        setFolder(s.installDir);
        setLang(s.language);
      })
      .catch((e) => live && setError(errorText(e)));
    return () => {
      live = false;
    };
  }, [open]);

  const save = async () => {
    if (!info || saving) return;
    setSaving(true);
    setError("");
    try {
      const after = await bridge.saveSettings(folder, lang);
      controller.closeSettings();
      if (after.language !== info.language) await controller.relocalise();
      else await controller.loadInfo();
      await controller.loadLanguages();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const browse = async () => {
    try {
      const chosen = await bridge.browseFolder(folder);
      if (chosen) setFolder(chosen);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const toFull = async () => {
    try {
      await bridge.switchToFull();
      controller.closeSettings();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const t = snap.t;
  return (
    <Frame open={open} onClose={() => controller.closeSettings()} title={t("settings.title")} className="qv-settings">
      <form
        className="qv-form"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
        onKeyDown={(e) => {
          // Enter saves from the form's own fields; in the language list (drawn in a portal, its
          // keys still reach here) it picks the item.
          const t = e.target as HTMLElement;
          if (e.key === "Enter" && e.currentTarget.contains(t) && t instanceof HTMLInputElement) {
            e.preventDefault();
            void save();
          }
        }}
      >
        <div className="qv-field">
          <label className="qv-field-label" htmlFor="qv-folder-field">{t("settings.folder")}</label>
          <span className="qv-field-row">
            <input id="qv-folder-field" className="qv-input" value={folder} onChange={(e) => setFolder(e.target.value)} spellCheck={false} disabled={!info} />
            <button type="button" className="qv-btn qv-btn-outline" onClick={() => void browse()} disabled={!info}>
              <FolderOpen size={16} aria-hidden="true" />
              <span>{t("settings.browse")}</span>
            </button>
          </span>
        </div>
        {info && info.languages.length > 1 ? (
          <div className="qv-field">
            <span className="qv-field-label" id="qv-lang-label">{t("settings.language")}</span>
            <Select.Root value={lang} onValueChange={setLang}>
              <Select.Trigger className="qv-input qv-select" aria-labelledby="qv-lang-label">
                <Select.Value />
                <Select.Icon>
                  <ChevronDown size={16} aria-hidden="true" />
                </Select.Icon>
              </Select.Trigger>
              <Select.Portal>
                <Select.Content className="qv-menu qv-select-menu" position="popper" sideOffset={4}>
                  <Select.Viewport>
                    {info.languages.map((l) => (
                      <Select.Item key={l.code} value={l.code} className="qv-menu-item">
                        <Select.ItemText>{l.name}</Select.ItemText>
                        <Select.ItemIndicator className="qv-select-check">
                          <Check size={14} aria-hidden="true" />
                        </Select.ItemIndicator>
                      </Select.Item>
                    ))}
                  </Select.Viewport>
                </Select.Content>
              </Select.Portal>
            </Select.Root>
          </div>
        ) : null}
        {info && info.mode === "patch" && info.canChoose ? (
          <div className="qv-field">
            <span className="qv-field-label">{t("settings.mode")}</span>
            <div className="qv-field-row">
              <span className="qv-mode-now">{t("settings.mode_patch")}</span>
              <button type="button" className="qv-btn qv-btn-outline" disabled={busy} onClick={() => void toFull()}>
                {t("settings.mode_to_full")}
              </button>
            </div>
            <span className="qv-hint">{t("settings.mode_hint")}</span>
          </div>
        ) : null}
        {busy && info && folder !== info.installDir ? <div className="qv-hint qv-hint-warn">{t("err.stop_first")}</div> : null}
        {error ? <div className="qv-form-error" role="alert">{error}</div> : null}
        <div className="qv-dialog-actions">
          <button type="button" className="qv-btn qv-btn-ghost" onClick={() => controller.closeSettings()}>
            {t("settings.cancel")}
          </button>
          <button type="submit" className={`qv-btn qv-btn-solid${snap.theme.shapes.ornaments ? " qv-btn-framed" : ""}`} disabled={!info || saving}>
            {t("settings.save")}
          </button>
        </div>
      </form>
    </Frame>
  );
}

export function ChoiceDialog() {
  const snap = useScreen();
  const c = snap.choice;
  const st = snap.shown;
  const t = snap.t;
  const size = (n: number) => sizeText(n, t, snap.lang);
  const folder = c?.folder || snap.info?.installDir || "";
  return (
    <Frame open={c !== null} onClose={() => controller.closeChoice()} title={t("choose.title")} className="qv-choice">
      <div className="qv-choice-options">
        <button type="button" className="qv-choice-option" onClick={() => void controller.installAs("full", c?.folder ?? "")}>
          <Package size={28} aria-hidden="true" />
          <span className="qv-choice-name">{t("choose.full")}</span>
          <span className="qv-choice-hint">{t("choose.full_hint")}</span>
          <span className="qv-choice-size">{t("choose.size", { download: size(st.bytes), disk: size(st.diskBytes) })}</span>
        </button>
        <button type="button" className="qv-choice-option" onClick={() => void controller.installAs("patch", c?.folder ?? "")}>
          <Puzzle size={28} aria-hidden="true" />
          <span className="qv-choice-name">{t("choose.patch")}</span>
          <span className="qv-choice-hint">{t("choose.patch_hint")}</span>
          <span className="qv-choice-size">{t("choose.size_max", { download: size(st.patchSize), disk: size(st.patchDisk) })}</span>
        </button>
      </div>
      <div className="qv-choice-folder">
        <span className="qv-field-label">{t("choose.folder")}</span>
        <div className="qv-field-row">
          <span className="qv-folder-path" title={folder}>{folder}</span>
          <button type="button" className="qv-link-btn" onClick={() => controller.openSettings()}>
            {t("bar.change")}
          </button>
        </div>
        <span className="qv-hint">{t("choose.folder_hint")}</span>
      </div>
      <div className="qv-dialog-actions">
        <button type="button" className="qv-btn qv-btn-ghost" onClick={() => controller.closeChoice()}>
          {t("choose.cancel")}
        </button>
      </div>
    </Frame>
  );
}
