// Small line icons drawn inline (no remote or file images), always beside a word or with a
// label, never as the only sign of a state.
const paths = {
  skills: 'M4 5h16M4 12h16M4 19h10',
  sources: 'M4 7l8-4 8 4-8 4-8-4zm0 5l8 4 8-4M4 17l8 4 8-4',
  discovery: 'M11 4a7 7 0 1 0 0 14 7 7 0 0 0 0-14zm5 12l5 5',
  check: 'M5 12l5 5 9-10',
  off: 'M6 12h12',
  warning: 'M12 4l9 16H3L12 4zm0 6v4m0 3v.5',
  blocked: 'M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM6 6l12 12',
  mixed: 'M4 12h6m4 0h6',
  close: 'M6 6l12 12M18 6L6 18',
  refresh: 'M20 11a8 8 0 1 0-2.3 5.7M20 4v7h-7',
  add: 'M12 5v14M5 12h14',
  folder: 'M3 6h6l2 2h10v11H3z',
  link: 'M10 14l4-4m-6 2l-2 2a3 3 0 0 0 4 4l2-2m2-8l2-2a3 3 0 0 1 4 4l-2 2',
  trash: 'M5 7h14M10 7V4h4v3m-7 0l1 13h8l1-13',
  history: 'M4 12a8 8 0 1 0 3-6.2M4 4v4h4M12 8v5l3 2',
  dot: 'M12 10a2 2 0 1 0 0 4 2 2 0 0 0 0-4z',
  spinner: 'M12 3a9 9 0 1 0 9 9',
} as const;

export type IconName = keyof typeof paths;

export function Icon({ name, class: className }: { name: IconName; class?: string }) {
  return (
    <svg
      class={`icon ${className ?? ''}`}
      viewBox="0 0 24 24"
      width="16"
      height="16"
      aria-hidden="true"
      focusable="false"
    >
      <path d={paths[name]} />
    </svg>
  );
}
