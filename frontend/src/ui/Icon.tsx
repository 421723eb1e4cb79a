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
  agents: 'M8 4h8v6H8zM12 10v3M5 21v-3a3 3 0 0 1 3-3h8a3 3 0 0 1 3 3v3M10 7h.01M14 7h.01',
  subagents: 'M9 8a3 3 0 1 0 0-.01M3 20v-1a5 5 0 0 1 10 0v1M16 6a3 3 0 0 1 0 6M17 15a4 4 0 0 1 4 4v1',
  extensions: 'M10 4h4v3a2 2 0 1 0 4 0V4h2v6h-3a2 2 0 1 0 0 4h3v6H4v-6h3a2 2 0 1 0 0-4H4V4h6',
  settings: 'M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM12 2v3m0 14v3M4.9 4.9l2.1 2.1m10 10l2.1 2.1M2 12h3m14 0h3M4.9 19.1l2.1-2.1m10-10l2.1-2.1',
  copy: 'M9 9h11v11H9zM5 15H4V4h11v1',
  external: 'M14 4h6v6M20 4l-9 9M18 14v6H4V6h6',
  package: 'M4 7l8-4 8 4v10l-8 4-8-4zM4 7l8 4 8-4M12 11v10',
  edit: 'M4 20h4l10-10-4-4L4 16zM13 7l4 4',
  info: 'M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zm0 8v5m0-8v.5',
  account: 'M12 4a4 4 0 1 0 0 8 4 4 0 0 0 0-8zM4 21v-1a6 6 0 0 1 6-6h4a6 6 0 0 1 6 6v1',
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
