// A skill refused for one of its files or folders (a link, a special file, a name other
// computers cannot keep, a file over the size a skill may hold) names that entry by its path
// inside the skill's folder, in either language, so the user knows which one to put right. The
// path follows the candidate's id and a tab in the refusal's field; a field of an id alone (the
// candidate a take-in refused, the source a refresh could not read) or of a source's whole
// folder keeps the general sentence: those are no entry of the skill.
import { afterEach, describe, expect, it } from 'vitest';
import { CallError } from '../../src/client';
import { language, t } from '../../src/i18n';
import { describeError } from '../../src/ui/errors';

afterEach(() => {
  language.value = 'en';
});

const refused = (code: string, field?: string) =>
  new CallError('set_discovery_decisions', {
    kind: 'api',
    error: { code, message: 'The operation could not be completed.', retryable: false, ...(field === undefined ? {} : { field }) },
  });
const shown = (code: string, field?: string) => describeError(refused(code, field)).message;
const k_id = 'a3'.repeat(32);

describe('a skill refused for one of its entries', () => {
  it('names the entry in English and in Chinese', () => {
    const cases = [
      {
        code: 'unsafe_content',
        path: 'scripts/run.sh',
        en: 'Corvane does not read “scripts/run.sh” in this skill\'s folder because it is a symbolic link, a special file, a skill inside this skill or a name that other computers cannot keep. Move it out of the skill\'s folder, replace it with a copy of the file or rename it, then refresh the source.',
        zh: 'Corvane 不会读取这个技能文件夹中的“scripts/run.sh”，因为它是符号链接、特殊文件、技能中的另一个技能，或其他电脑无法保留的名称。请把它移出技能文件夹、换成该文件的副本或将其重命名，然后刷新来源。',
      },
      {
        code: 'skill_too_large',
        path: 'data/model.bin',
        en: 'The file “data/model.bin” in this skill\'s folder is larger than a skill may hold: at most 256 MiB. Move it out of the skill\'s folder, then take the skill in again.',
        zh: '这个技能文件夹中的文件“data/model.bin”超过了一个技能所能容纳的大小：最多 256 MiB。请把它移出技能文件夹，然后重新收入。',
      },
    ];
    for (const c of cases) {
      language.value = 'en';
      expect(shown(c.code, `${k_id}\t${c.path}`)).toBe(c.en);
      language.value = 'zh-CN';
      expect(shown(c.code, `${k_id}\t${c.path}`)).toBe(c.zh);
      // A refusal about no candidate names the entry alone.
      expect(shown(c.code, `\t${c.path}`)).toBe(c.zh);
    }
  });

  it('names a path with replaced bytes, spaces, a tab and non-Latin letters as sent', () => {
    for (const lang of ['en', 'zh-CN'] as const) {
      language.value = lang;
      for (const path of ['bad\uFFFD.md', 'notes/my file.md', 'odd\tname.md', '文档/说明.md', 'SKILL.md']) {
        expect(shown('unsafe_content', `${k_id}\t${path}`)).toBe(t('error.unsafe_content.named', { path }));
        expect(shown('unsafe_content', `${k_id}\t${path}`)).toContain(`“${path}”`);
      }
    }
  });

  it('keeps the general sentence where the field is no entry of the skill', () => {
    for (const lang of ['en', 'zh-CN'] as const) {
      language.value = lang;
      for (const code of ['unsafe_content', 'skill_too_large']) {
        const general = t(code === 'unsafe_content' ? 'error.unsafe_content' : 'error.skill_too_large');
        // The candidate a take-in refused, the source a refresh could not read, an agent's
        // whole skills folder, a candidate with no entry after its tab, and no field at all.
        for (const field of [k_id, 'i-linked', '/home/me/.claude/skills', `${k_id}\t`, '', undefined]) {
          expect(shown(code, field)).toBe(general);
        }
      }
    }
  });
});
