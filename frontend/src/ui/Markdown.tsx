import DOMPurify from 'dompurify';
import { useMemo } from 'preact/hooks';
import { renderMarkdown } from './markdown';

export function Markdown({ text, testid }: { text: string; testid?: string }) {
  const html = useMemo(
    () => DOMPurify.sanitize(renderMarkdown(text), { USE_PROFILES: { html: true } }),
    [text],
  );
  return <div class="markdown" data-testid={testid} dangerouslySetInnerHTML={{ __html: html }} />;
}
