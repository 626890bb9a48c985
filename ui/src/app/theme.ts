// Theme and interface scale.
import { inDesktopWindow, shell } from '../lib/ipc';
import type { UiScale } from '../lib/settings';

export function applyTheme(theme: string) {
  const systemDark = typeof matchMedia !== 'undefined' && matchMedia('(prefers-color-scheme: dark)').matches;
  const dark = theme === 'dark' || (theme === 'system' && systemDark);
  document.documentElement.classList.toggle('dark', dark);
}

export function autoScaleFactor(unzoomedWidth: number): number {
  if (unzoomedWidth < 1600) return 1;
  if (unzoomedWidth < 2200) return 1.1;
  return 1.25;
}

export function scaleFactor(option: UiScale, unzoomedWidth: number): number {
  return option === 'auto' ? autoScaleFactor(unzoomedWidth) : Number(option);
}

// Served in a browser (test bridge), CSS zoom stands in for the web view's zoom.
export async function setWebviewZoom(factor: number): Promise<void> {
  if (inDesktopWindow()) {
    await shell('set_zoom', { factor });
  } else {
    (document.documentElement.style as CSSStyleDeclaration & { zoom: string }).zoom = String(factor);
  }
  document.documentElement.dataset.uiScale = String(factor);
}
