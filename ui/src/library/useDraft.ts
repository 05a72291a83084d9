import { useState } from 'react';

interface Draft<T> {
  value: T;
  /** Handed to `write` already; a second commit of it (Enter, then the blur) writes nothing. */
  sent: boolean;
}

/**
 * A field's own value while it is being edited, written once when the edit is committed
 * (blur, Enter, the end of a slider drag) instead of on every keystroke or tick. After the
 * write has settled the field shows the stored value again.
 */
export function useDraft<T>(stored: T, write: (value: T) => Promise<unknown>) {
  const [draft, setDraft] = useState<Draft<T> | null>(null);
  const change = (value: T) => setDraft({ value, sent: false });
  /** `final` is the committed value when the control reports it with the commit (a slider's drag end). */
  const commit = (...final: [T] | []) => {
    let value: T;
    if (final.length === 1) value = final[0];
    else if (draft && !draft.sent) value = draft.value;
    else return;
    if (Object.is(value, stored)) {
      setDraft(null);
      return;
    }
    setDraft({ value, sent: true });
    void write(value).finally(() => setDraft((now) => (now && now.sent && Object.is(now.value, value) ? null : now)));
  };
  return { value: draft ? draft.value : stored, change, commit };
}
