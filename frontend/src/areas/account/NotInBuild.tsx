// A part of the account that this build does not have: said plainly in place of the part,
// never as an error, with nothing offered that would only fail.
import { t } from '../../i18n';
import { Icon } from '../../ui/Icon';

export function NotInBuildCard({ part, testid }: { part: 'sync' | 'history'; testid: string }) {
  return (
    <section class="account-card" data-testid={testid}>
      <div class="unavailable-head">
        <Icon name="info" />
        <h2>{t(`${part}.notInBuild.title`)}</h2>
      </div>
      <p>{t(`${part}.notInBuild.text`)}</p>
      <p class="quiet">{t('account.notInBuild.localWorks')}</p>
    </section>
  );
}
