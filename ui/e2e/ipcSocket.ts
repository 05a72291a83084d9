// A raw call over the server's /ipc WebSocket from whatever page this is.
import type { Page } from '@playwright/test';

/** Opens ORIGIN's /ipc from the page and sends one message; says what came back. */
export function rawSocketCall(page: Page, origin: string, message: object): Promise<string> {
  return page.evaluate(
    ([wsUrl, text]) =>
      new Promise<string>((resolve) => {
        let socket: WebSocket;
        try {
          socket = new WebSocket(wsUrl);
        } catch (err) {
          resolve(`refused: ${String(err)}`);
          return;
        }
        const timer = setTimeout(() => resolve('no answer'), 5000);
        socket.onopen = () => socket.send(text);
        socket.onmessage = (event) => {
          clearTimeout(timer);
          resolve(`message: ${String(event.data)}`);
          socket.close();
        };
        socket.onclose = (event) => {
          clearTimeout(timer);
          resolve(`closed: ${event.code}`);
        };
      }),
    [origin.replace(/^http/, 'ws') + '/ipc', JSON.stringify(message)] as const,
  );
}
