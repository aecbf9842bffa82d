// The utility classes are read from the C++ sources, where the components write them as string
// literals. The build runs this file from its own copy of the packages, so it is told where the
// sources are.
const path = require("node:path");
const palette = require("tailwindcss/colors");

const sourceDir = process.env.ZO_SOURCE_DIR || path.join(__dirname, "..");

// Palette names that only exist to warn about their renaming.
const renamed = new Set(["lightBlue", "warmGray", "trueGray", "coolGray", "blueGray"]);
const defaultColors = Object.fromEntries(Object.keys(palette).filter((name) => !renamed.has(name)).map((name) => [name, palette[name]]));

const role = (name) => `hsl(var(--${name}) / <alpha-value>)`;

/** @type {import('tailwindcss').Config} */
module.exports = {
  content: [
    path.join(sourceDir, "src/**/*.{cpp,hpp}"),
    path.join(sourceDir, "libs/ui/src/**/*.{cpp,hpp}"),
  ],
  theme: {
    // The roles come before the palette: a page's own colour class (bg-violet-600) is generated
    // after the kit's role class (bg-primary) and so wins when an element carries both.
    colors: {
      border: role("border"),
      input: role("input"),
      ring: role("ring"),
      background: role("background"),
      foreground: role("foreground"),
      primary: { DEFAULT: role("primary"), foreground: role("primary-foreground") },
      secondary: { DEFAULT: role("secondary"), foreground: role("secondary-foreground") },
      destructive: { DEFAULT: role("destructive"), foreground: role("destructive-foreground") },
      muted: { DEFAULT: role("muted"), foreground: role("muted-foreground") },
      accent: { DEFAULT: role("accent"), foreground: role("accent-foreground") },
      popover: { DEFAULT: role("popover"), foreground: role("popover-foreground") },
      card: { DEFAULT: role("card"), foreground: role("card-foreground") },
      ...defaultColors,
    },
    extend: {
      borderColor: { DEFAULT: role("border") },
    },
  },
  plugins: [],
};
