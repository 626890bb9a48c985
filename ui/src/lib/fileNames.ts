// Default file names made from user-given names (case names, folder names) must not carry
// path separators or characters some file systems refuse.

// Every character other than an ASCII letter, digit, underscore or hyphen becomes "_".
export function safeFileStem(name: string): string {
  return name.replace(/[^A-Za-z0-9_-]/g, '_');
}
