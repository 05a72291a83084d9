// Leaving the page (reload, close, navigation) with unsaved edits asks first, through the
// engine's own before-unload prompt; in the window and in a browser tab alike.

export function guardUnsavedEdits(target: Pick<Window, 'addEventListener' | 'removeEventListener'>, unsaved: () => boolean) {
  const onBeforeUnload = (event: BeforeUnloadEvent) => {
    if (!unsaved()) return;
    event.preventDefault();
    // Engines that predate preventDefault here ask only when returnValue is set.
    event.returnValue = '';
  };
  target.addEventListener('beforeunload', onBeforeUnload);
  return () => target.removeEventListener('beforeunload', onBeforeUnload);
}
