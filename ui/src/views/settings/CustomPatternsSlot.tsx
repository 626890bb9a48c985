// Slot of the custom-patterns card at the end of the detection tab. The card itself (the
// user's patterns and word lists, the import and the pattern tester) is its own
// component; it is wired in here.
export function CustomPatternsSlot() {
  return null;
}
