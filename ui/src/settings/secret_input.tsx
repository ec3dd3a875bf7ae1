import { useEffect, useState } from "react";
import { localized } from "../lang";

export type SecretInputProps = {
  label: string;
  /** The stored value; a change from elsewhere replaces the typed text. */
  stored: string;
  placeholder: string;
  /** Masked like a password unless the user asks to see it. */
  secret?: boolean;
  /** Called with the typed text when the input loses the focus (and on Enter when `commitOnEnter`). */
  commit(typed: string): void;
  commitOnEnter?: boolean;
  /** Reports each keystroke (for inputs committed together). */
  onTyped?(typed: string): void;
};

/**
 * A text input for a key or credential. Typed text stays local until committed; the stored
 * value is shown only inside the (masked) input, never anywhere else.
 */
export function SecretInput({ label, stored, placeholder, secret = false, commit, commitOnEnter = false, onTyped }: SecretInputProps) {
  const [typed, setTyped] = useState(stored);
  const [shown, setShown] = useState(false);
  useEffect(() => {
    setTyped(stored);
    onTyped?.(stored);
    // onTyped is a callback of the parent's render; only a new stored value resets the text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stored]);
  return (
    <span className="swe-key">
      <input
        className="sw-input"
        type={secret && !shown ? "password" : "text"}
        spellCheck={false}
        autoComplete="off"
        autoCapitalize="off"
        aria-label={label}
        placeholder={placeholder}
        value={typed}
        onChange={(e) => {
          setTyped(e.currentTarget.value);
          onTyped?.(e.currentTarget.value);
        }}
        onBlur={(e) => commit(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (commitOnEnter && e.key === "Enter") commit(e.currentTarget.value);
        }}
      />
      {secret && (
        <button type="button" className="sw-button" onClick={() => setShown((s) => !s)}>
          {shown ? localized("Hide", "Gizle") : localized("Show", "Göster")}
        </button>
      )}
    </span>
  );
}
