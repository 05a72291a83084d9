import { describe, expect, it } from 'vitest';
import { guardUnsavedEdits } from './unsavedGuard';

function fakeTarget() {
  const listeners = new Map<string, EventListener>();
  return {
    listeners,
    addEventListener: (type: string, listener: EventListener) => void listeners.set(type, listener),
    removeEventListener: (type: string) => void listeners.delete(type),
  };
}

function leave(target: ReturnType<typeof fakeTarget>) {
  const event = { defaultPrevented: false, returnValue: undefined as unknown, preventDefault() { this.defaultPrevented = true; } };
  target.listeners.get('beforeunload')?.(event as unknown as Event);
  return event;
}

describe('guardUnsavedEdits', () => {
  it.each([
    [true, true, ''],
    [false, false, undefined],
  ])('with unsaved edits %s asks before leaving: %s', (unsaved, asks, returnValue) => {
    const target = fakeTarget();
    guardUnsavedEdits(target as never, () => unsaved);
    expect(leave(target)).toMatchObject({ defaultPrevented: asks, returnValue });
  });

  it('reads the state when the page is left, and stops asking once removed', () => {
    const target = fakeTarget();
    let unsaved = false;
    const remove = guardUnsavedEdits(target as never, () => unsaved);
    unsaved = true;
    expect(leave(target).defaultPrevented).toBe(true);
    remove();
    expect(target.listeners.size).toBe(0);
  });
});
