// Short notices of success or failure.
import { Check, X } from "lucide-react";
import { useScreen } from "./controller";

export function Toasts() {
  const snap = useScreen();
  const ornate = snap.theme.shapes.ornaments;
  return (
    <div className={`qv-toasts ${ornate ? "qv-toasts-ornate" : "qv-toasts-plain"}`} aria-live="polite">
      {snap.toasts.map((x) => (
        <div key={x.id} className={`qv-toast ${x.ok ? "qv-toast-ok" : "qv-toast-bad"}`} role={x.ok ? "status" : "alert"}>
          {x.ok ? <Check size={16} aria-hidden="true" /> : <X size={16} aria-hidden="true" />}
          <span>{x.text}</span>
        </div>
      ))}
    </div>
  );
}
