import DOMPurify from 'dompurify';
import { useMemo } from 'preact/hooks';
import { language, t } from '../i18n';
import { renderMarkdown, sanitizeOptions, type LinkTitles } from './markdown';

const titles: LinkTitles = {
  opens: (address) => t('markdown.linkOpens', { address }),
  inert: (address) => (address ? t('markdown.linkInert', { address }) : t('markdown.linkInertNoAddress')),
};

export function Markdown({ text, testid }: { text: string; testid?: string }) {
  const lang = language.value;
  const html = useMemo(() => DOMPurify.sanitize(renderMarkdown(text, titles), sanitizeOptions), [text, lang]);
  return <div class="markdown" data-testid={testid} dangerouslySetInnerHTML={{ __html: html }} />;
}
