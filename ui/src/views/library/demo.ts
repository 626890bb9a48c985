// "Demo laden" of the library's empty state starts the guided action tour once the tour
// registers itself here; until then the library loads the demo document on its own.
let tourStarter: (() => void) | null = null;

export function setDemoStarter(start: (() => void) | null) {
  tourStarter = start;
}

export async function startDemo(fallback: () => Promise<void>): Promise<void> {
  if (tourStarter) tourStarter();
  else await fallback();
}
