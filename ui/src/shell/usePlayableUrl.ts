// The address a <video> or <audio> element plays a local file from. A browser
// plays the asset address itself, with ranges. The window's player (GStreamer)
// opens only http, https and blob addresses, never our scheme, so there the
// file's bytes are fetched once and played from an object address.
import { useEffect, useState } from 'react';
import { toAssetUrl } from './ipc';
import { inAppWindow } from './videoPlayback';

export function usePlayableUrl(path: string | null | undefined): string | null {
  const [url, setUrl] = useState<string | null>(() => (path && !inAppWindow() ? toAssetUrl(path) : null));
  useEffect(() => {
    if (!path) {
      setUrl(null);
      return;
    }
    const asset = toAssetUrl(path);
    if (!inAppWindow()) {
      setUrl(asset);
      return;
    }
    setUrl(null);
    let live = true;
    let objectUrl: string | null = null;
    fetch(asset)
      .then((response) => {
        if (!response.ok) throw new Error(String(response.status));
        return response.blob();
      })
      .then(
        (blob) => {
          if (!live) return;
          objectUrl = URL.createObjectURL(blob);
          setUrl(objectUrl);
        },
        // The player then fails on the asset address and says so.
        () => {
          if (live) setUrl(asset);
        },
      );
    return () => {
      live = false;
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    };
  }, [path]);
  return url;
}
