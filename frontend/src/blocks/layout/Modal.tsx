import { Dialog } from "radix-ui";
import { X } from "lucide-react";
import type { BlockProps } from "../types";
import { BlockView } from "../render";
import { gap, loc, oneOf } from "../props";
import { controller, useScreen } from "../../screen/controller";
import { blockLook } from "../../model/style";
import { useEditing } from "../../screen/editing";
import { returnFocus } from "../../screen/focus";

export function Modal({ block, props }: BlockProps) {
  const snap = useScreen();
  const open = snap.modals.includes(block.id);
  const editing = useEditing().edit;
  const title = loc(props.title, snap.lang);
  const width = Math.min(1100, Math.max(240, Number(props.width) || 520));
  const dim = oneOf(props.dim, ["dark", "blur", "none"], "dark");
  const look = blockLook(block.style);
  // While the designer edits, every modal is drawn where it is placed.
  if (editing) {
    return (
      <div
        id={block.id}
        data-qv-id={block.id}
        data-qv-type="modal"
        className={["qv-dialog", "qv-modal", "qv-modal-inplace", ...look.classes].join(" ")}
        style={{ width: `min(${width}px, 92vw)`, ...(look.style as React.CSSProperties) }}
      >
        {title ? <div className="qv-dialog-title">{title}</div> : null}
        <div className="qv-modal-body" style={{ gap: gap(props.gap, 12) }}>
          {(block.children ?? []).map((c) => (
            <BlockView key={c.id} block={c} />
          ))}
        </div>
      </div>
    );
  }
  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && controller.closeModal(block.id)}>
      <Dialog.Portal>
        <Dialog.Overlay className={`qv-overlay qv-overlay-${dim}`} />
        <Dialog.Content
          id={block.id}
          data-qv-id={block.id}
          data-qv-type="modal"
          className={["qv-dialog", "qv-modal", ...look.classes].join(" ")}
          style={{ width: `min(${width}px, 92vw)`, ...(look.style as React.CSSProperties) }}
          aria-describedby={undefined}
          onCloseAutoFocus={returnFocus}
          onPointerDownOutside={(e) => {
            if (props.closeOnBackdrop === false) e.preventDefault();
          }}
        >
          {title ? (
            <Dialog.Title className="qv-dialog-title">{title}</Dialog.Title>
          ) : (
            <Dialog.Title className="qv-sr-only">{block.name || block.id}</Dialog.Title>
          )}
          {props.closeButton !== false ? (
            <Dialog.Close className="qv-dialog-x" aria-label={snap.t("win.close")}>
              <X size={18} aria-hidden="true" />
            </Dialog.Close>
          ) : null}
          <div className="qv-modal-body" style={{ gap: gap(props.gap, 12) }}>
            {(block.children ?? []).map((c) => (
              <BlockView key={c.id} block={c} />
            ))}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
