// The player's statistics service: an address kept in the settings and used
// from the next start (the document's origins are fixed when it loads).
import { useEffect, useState } from "preact/hooks";
import { invoke } from "../../bridge/bridge";
import { origins } from "../../config";
import { colors } from "../../theme/colors";

export const serviceText = {
  label: "Statistics service",
  save: "Save",
  hint: "Empty: the default service. Used from the next start.",
  saved: "Saved — restart Korvane to use it.",
  invalid: "Not a service address (http://host:port)",
};

export function ServiceEntry() {
  const [text, setText] = useState("");
  const [state, setState] = useState<"idle" | "saved" | "invalid">("idle");

  useEffect(() => {
    let live = true;
    invoke<{ service_url?: string | null }>("get_settings").then(
      (s) => {
        if (live && s?.service_url) setText(s.service_url);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const submit = () => {
    invoke("set_service_url", { url: text.trim() }).then(
      () => setState("saved"),
      () => setState("invalid"),
    );
  };

  const hint =
    state === "saved"
      ? serviceText.saved
      : state === "invalid"
        ? serviceText.invalid
        : serviceText.hint;
  return (
    <div>
      <div class="flex gap-2">
        <input
          type="url"
          class={`min-w-0 flex-1 rounded-md border bg-surface-low/60 px-2 py-1 text-[12px] outline-none ${
            state === "invalid" ? "border-[#f43f5e]" : "border-border-subtle"
          }`}
          placeholder={origins().serviceBase}
          aria-label={serviceText.label}
          aria-invalid={state === "invalid"}
          spellcheck={false}
          autocomplete="off"
          autocapitalize="off"
          value={text}
          onInput={(e) => {
            setText((e.currentTarget as HTMLInputElement).value);
            setState("idle");
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter") submit();
          }}
        />
        <button
          type="button"
          class="rounded-md border border-accent-gold/60 px-2 text-[12px] font-semibold text-accent-gold transition hover:bg-surface-high"
          onClick={submit}
        >
          {serviceText.save}
        </button>
      </div>
      <div
        class="mt-1 text-[10px]"
        style={{ color: state === "invalid" ? colors.rankBad : colors.textDim }}
        data-testid="service-hint"
      >
        {hint}
      </div>
    </div>
  );
}
