/** The browser's own context menu never opens anywhere in the page. */
export function blockContextMenu(): () => void {
  const block = (event: Event) => event.preventDefault();
  document.addEventListener('contextmenu', block, true);
  return () => document.removeEventListener('contextmenu', block, true);
}
