import DOMPurify from 'dompurify';
import { useMemo } from 'preact/hooks';
import { language, t } from '../i18n';
import { renderMarkdown, sanitizeOptions, type LinkTitles } from './markdown';

const titles: LinkTitles = {
  opens: (address) => t('markdown.linkOpens', { address }),
  inert: (address) => (address ? t('markdown.linkInert', { address }) : t('markdown.linkInertNoAddress')),
};

// `under` is the level of the heading whose section shows the document: the document's own
// headings rank below it.
export function Markdown({ text, under, testid }: { text: string; under: number; testid?: string }) {
  const lang = language.value;
  const html = useMemo(() => DOMPurify.sanitize(renderMarkdown(text, titles, under), sanitizeOptions), [text, lang, under]);
  return <div class="markdown" data-testid={testid} dangerouslySetInnerHTML={{ __html: html }} />;
}
