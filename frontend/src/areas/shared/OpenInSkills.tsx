// The way from a screen that names a library skill to that skill in Skills.
import { t } from '../../i18n';
import { goToArea } from '../../state/app';
import { showSkill } from '../../state/skills';

export function OpenInSkills({ id, name, testid }: { id: string; name: string; testid: string }) {
  return (
    <button
      type="button"
      class="button"
      data-testid={testid}
      onClick={() => {
        showSkill(id);
        goToArea('skills');
      }}
    >
      {t('backup.openSkill', { name })}
    </button>
  );
}
