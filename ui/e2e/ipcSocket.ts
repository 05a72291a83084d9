// A raw call over the server's /ipc WebSocket from whatever page this is.
import type { Page } from '@playwright/test';

/**
 * Opens ORIGIN's /ipc from the page and sends one message; says what came back. With
 * `takeSeat` the socket first takes the seat over from the page that holds it, as only
 * one page at a time may call.
 */
export function rawSocketCall(page: Page, origin: string, message: object, takeSeat = false): Promise<string> {
  return page.evaluate(
    ([wsUrl, text, claim]) =>
      new Promise<string>((resolve) => {
        let socket: WebSocket;
        try {
          socket = new WebSocket(wsUrl);
        } catch (err) {
          resolve(`refused: ${String(err)}`);
          return;
        }
        const claimId = -1;
        const timer = setTimeout(() => resolve('no answer'), 5000);
        socket.onopen = () => {
          if (claim) socket.send(JSON.stringify({ id: claimId, cmd: 'plugin:seat|claim', args: { force: true } }));
          socket.send(text);
        };
        socket.onmessage = (event) => {
          if (claim && (JSON.parse(String(event.data)) as { id?: unknown }).id === claimId) return;
          clearTimeout(timer);
          resolve(`message: ${String(event.data)}`);
          socket.close();
        };
        socket.onclose = (event) => {
          clearTimeout(timer);
          resolve(`closed: ${event.code}`);
        };
      }),
    [origin.replace(/^http/, 'ws') + '/ipc', JSON.stringify(message), takeSeat] as const,
  );
}
