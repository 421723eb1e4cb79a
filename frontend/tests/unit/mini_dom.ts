// A small document for rendering screens in the unit tests: the nodes, attributes, events and
// selectors Preact and the screens use, and the user's acts on them (click, type, choose, key).
// It is imported first by a screen test, so the page's modules find a document and a window.

type Listener = (event: MiniEvent) => void;

export interface MiniEvent {
  type: string;
  key?: string;
  shiftKey?: boolean;
  ctrlKey?: boolean;
  metaKey?: boolean;
  target: MiniNode;
  currentTarget: MiniNode | null;
  defaultPrevented: boolean;
  bubbles: boolean;
  preventDefault(): void;
  stopPropagation(): void;
  [key: string]: unknown;
}

class Listeners {
  private readonly map = new Map<string, Set<Listener>>();
  addEventListener(type: string, listener: Listener) {
    const name = type.toLowerCase();
    if (!this.map.has(name)) this.map.set(name, new Set());
    this.map.get(name)!.add(listener);
  }
  removeEventListener(type: string, listener: Listener) {
    this.map.get(type.toLowerCase())?.delete(listener);
  }
  fire(event: MiniEvent) {
    for (const listener of [...(this.map.get(event.type) ?? [])]) listener.call(this, event);
  }
}

export class MiniNode extends Listeners {
  parentNode: MiniElement | null = null;
  readonly childNodes: MiniNode[] = [];
  constructor(readonly nodeType: number) {
    super();
  }
  get firstChild(): MiniNode | null {
    return this.childNodes[0] ?? null;
  }
  get nextSibling(): MiniNode | null {
    const siblings = this.parentNode?.childNodes;
    if (!siblings) return null;
    return siblings[siblings.indexOf(this) + 1] ?? null;
  }
  get textContent(): string {
    return this.childNodes.map((child) => child.textContent).join('');
  }
  remove() {
    this.parentNode?.removeChild(this);
  }
  contains(node: MiniNode | null): boolean {
    for (let at = node; at; at = at.parentNode) if (at === this) return true;
    return false;
  }
}

export class MiniText extends MiniNode {
  constructor(public data: string) {
    super(3);
  }
  override get textContent(): string {
    return this.data;
  }
}

export class MiniElement extends MiniNode {
  readonly attributes: { name: string; value: string }[] = [];
  readonly style: Record<string, string> & { setProperty(name: string, value: string): void; cssText: string };
  readonly dataset: Record<string, string> = {};
  scrollTop = 0;
  constructor(
    readonly localName: string,
    readonly namespaceURI: string,
  ) {
    super(1);
    const style = { cssText: '' } as MiniElement['style'];
    style.setProperty = (name, value) => (style[name] = value);
    this.style = style;
  }
  get tagName() {
    return this.localName.toUpperCase();
  }
  // The class attribute as a set of names.
  get classList() {
    const names = () => (this.getAttribute('class') ?? '').split(/\s+/).filter(Boolean);
    const write = (next: string[]) => this.setAttribute('class', next.join(' '));
    return {
      contains: (name: string) => names().includes(name),
      add: (...added: string[]) => write([...new Set([...names(), ...added])]),
      remove: (...removed: string[]) => write(names().filter((name) => !removed.includes(name))),
      toggle: (name: string, on = !names().includes(name)) => {
        write(on ? [...new Set([...names(), name])] : names().filter((entry) => entry !== name));
        return on;
      },
    };
  }
  getAttribute(name: string): string | null {
    return this.attributes.find((entry) => entry.name === name)?.value ?? null;
  }
  hasAttribute(name: string) {
    return this.getAttribute(name) !== null;
  }
  setAttribute(name: string, value: unknown) {
    const text = String(value);
    const entry = this.attributes.find((item) => item.name === name);
    if (entry) entry.value = text;
    else this.attributes.push({ name, value: text });
  }
  removeAttribute(name: string) {
    const index = this.attributes.findIndex((entry) => entry.name === name);
    if (index >= 0) this.attributes.splice(index, 1);
  }
  appendChild(node: MiniNode) {
    return this.insertBefore(node, null);
  }
  insertBefore(node: MiniNode, before: MiniNode | null) {
    node.parentNode?.removeChild(node);
    const index = before ? this.childNodes.indexOf(before) : -1;
    if (index >= 0) this.childNodes.splice(index, 0, node);
    else this.childNodes.push(node);
    node.parentNode = this;
    return node;
  }
  removeChild(node: MiniNode) {
    const index = this.childNodes.indexOf(node);
    if (index >= 0) this.childNodes.splice(index, 1);
    node.parentNode = null;
    return node;
  }
  get children(): MiniElement[] {
    return this.childNodes.filter((child): child is MiniElement => child instanceof MiniElement);
  }
  focus() {
    document_.activeElement = this;
  }
  blur() {
    if (document_.activeElement === this) document_.activeElement = document_.body;
  }
  scrollIntoView() {}
  querySelectorAll(selector: string): MiniElement[] {
    const found: MiniElement[] = [];
    const walk = (node: MiniElement) => {
      for (const child of node.children) {
        if (matches(child, selector)) found.push(child);
        walk(child);
      }
    };
    walk(this);
    return found;
  }
  querySelector(selector: string): MiniElement | null {
    return this.querySelectorAll(selector)[0] ?? null;
  }
  matches(selector: string) {
    return matches(this, selector);
  }
}

// Preact listens to an event by its lower-case name only where the element has its handler
// property, as a browser's elements do.
for (const name of ['click', 'input', 'change', 'keydown', 'keyup', 'focus', 'blur', 'scroll', 'submit', 'mousedown', 'pointerdown']) {
  Object.defineProperty(MiniElement.prototype, `on${name}`, { value: null, writable: true });
}

// Form fields hold their value and checked state as properties, as a browser's do.
export class MiniField extends MiniElement {
  value = '';
  checked = false;
  select() {}
}

// ---------------------------------------------------------------------------------------
// Selectors: lists of compound selectors (tag, .class, [attr], [attr="value"], :not(…))
// joined by descendant spaces.

function matchesCompound(element: MiniElement, compound: string): boolean {
  let rest = compound;
  const tag = rest.match(/^[a-zA-Z][\w-]*|^\*/);
  if (tag) {
    if (tag[0] !== '*' && tag[0].toLowerCase() !== element.localName) return false;
    rest = rest.slice(tag[0].length);
  }
  while (rest !== '') {
    let part: RegExpMatchArray | null;
    if ((part = rest.match(/^\.([\w-]+)/))) {
      if (!(element.getAttribute('class') ?? '').split(/\s+/).includes(part[1])) return false;
    } else if ((part = rest.match(/^#([\w-]+)/))) {
      if (element.getAttribute('id') !== part[1]) return false;
    } else if ((part = rest.match(/^\[([\w-]+)(?:=(?:"([^"]*)"|'([^']*)'|([\w-]+)))?\]/))) {
      const value = element.getAttribute(part[1]);
      const wanted = part[2] ?? part[3] ?? part[4];
      if (value === null || (wanted !== undefined && value !== wanted)) return false;
    } else if ((part = rest.match(/^:not\(([^)]*)\)/))) {
      if (matchesCompound(element, part[1])) return false;
    } else {
      throw new Error(`the test document does not read the selector ${compound}`);
    }
    rest = rest.slice(part[0].length);
  }
  return true;
}

function splitList(selector: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let index = 0; index < selector.length; index += 1) {
    const char = selector[index];
    if (char === '(' || char === '[') depth += 1;
    else if (char === ')' || char === ']') depth -= 1;
    else if (char === ',' && depth === 0) {
      parts.push(selector.slice(start, index));
      start = index + 1;
    }
  }
  parts.push(selector.slice(start));
  return parts.map((part) => part.trim()).filter(Boolean);
}

function matches(element: MiniElement, selector: string): boolean {
  return splitList(selector).some((one) => {
    const steps = one.split(/\s+(?![^[]*\])/);
    if (!matchesCompound(element, steps[steps.length - 1])) return false;
    let at: MiniElement | null = element.parentNode;
    for (let step = steps.length - 2; step >= 0; step -= 1) {
      while (at && !matchesCompound(at, steps[step])) at = at.parentNode;
      if (!at) return false;
      at = at.parentNode;
    }
    return true;
  });
}

// ---------------------------------------------------------------------------------------
// The document and the window.

class MiniDocument extends Listeners {
  readonly documentElement = new MiniElement('html', 'http://www.w3.org/1999/xhtml');
  readonly body = new MiniElement('body', 'http://www.w3.org/1999/xhtml');
  activeElement: MiniElement | null = null;
  constructor() {
    super();
    this.documentElement.appendChild(this.body);
    this.activeElement = this.body;
  }
  createElementNS(namespace: string, tag: string) {
    return ['input', 'textarea', 'select'].includes(tag) ? new MiniField(tag, namespace) : new MiniElement(tag, namespace);
  }
  createElement(tag: string) {
    return this.createElementNS('http://www.w3.org/1999/xhtml', tag);
  }
  createTextNode(text: string) {
    return new MiniText(text);
  }
  querySelectorAll(selector: string) {
    return this.documentElement.querySelectorAll(selector);
  }
  querySelector(selector: string) {
    return this.documentElement.querySelector(selector);
  }
  execCommand() {
    return false;
  }
}

const document_ = new MiniDocument();
const window_ = new Listeners();
Object.assign(globalThis, { document: document_, window: window_ });

export const testDocument = document_;

// ---------------------------------------------------------------------------------------
// What a user does.

function event(type: string, target: MiniNode, extra: Record<string, unknown> = {}): MiniEvent {
  let stopped = false;
  const made: MiniEvent = {
    type,
    target,
    currentTarget: null,
    defaultPrevented: false,
    bubbles: true,
    preventDefault() {
      made.defaultPrevented = true;
    },
    stopPropagation() {
      stopped = true;
    },
    ...extra,
  };
  Object.defineProperty(made, 'stopped', { get: () => stopped });
  return made;
}

export function dispatch(target: MiniNode, type: string, extra: Record<string, unknown> = {}) {
  const fired = event(type, target, extra);
  for (let at: MiniNode | null = target; at; at = at.parentNode) {
    fired.currentTarget = at;
    at.fire(fired);
    if ((fired as unknown as { stopped: boolean }).stopped) return fired;
  }
  if (!(fired as unknown as { stopped: boolean }).stopped) window_.fire(fired);
  return fired;
}

export function isDisabled(element: MiniElement): boolean {
  for (let at: MiniElement | null = element; at; at = at.parentNode) {
    if (at.hasAttribute('disabled') && (at === element || at.localName === 'fieldset')) return true;
  }
  return false;
}

export function click(element: MiniElement) {
  if (isDisabled(element)) throw new Error(`${describe(element)} is disabled`);
  dispatch(element, 'click');
}

export function typeInto(element: MiniElement, text: string) {
  (element as MiniField).value = text;
  dispatch(element, 'input');
}

export function choose(element: MiniElement) {
  if (isDisabled(element)) throw new Error(`${describe(element)} is disabled`);
  (element as MiniField).checked = element.getAttribute('type') === 'checkbox' ? !(element as MiniField).checked : true;
  dispatch(element, 'change');
}

export function pressKey(key: string) {
  dispatch(document_.activeElement ?? document_.body, 'keydown', { key });
}

export function describe(element: MiniElement): string {
  return `<${element.localName} ${element.attributes.map((entry) => `${entry.name}="${entry.value}"`).join(' ')}>`;
}

export function byTestId(id: string, within: MiniElement | MiniDocument = document_): MiniElement | null {
  return within.querySelector(`[data-testid="${id}"]`);
}

export function allByTestId(id: string, within: MiniElement | MiniDocument = document_): MiniElement[] {
  return within.querySelectorAll(`[data-testid="${id}"]`);
}
