// Keeps the binding library buildable before its first source file exists.
