// The permissions an extension asks for, each with what it allows, to grant or withhold.
import type { Permission } from '../../client/types';
import { t } from '../../i18n';

export function PermissionChoices({
  requested,
  granted,
  onChange,
  disabled,
}: {
  requested: readonly Permission[];
  granted: ReadonlySet<Permission>;
  onChange: (granted: ReadonlySet<Permission>) => void;
  disabled?: boolean;
}) {
  return (
    <ul class="permissions" data-testid="permissions">
      {requested.map((permission) => (
        <li key={permission}>
          <label class="check-field">
            <input
              type="checkbox"
              checked={granted.has(permission)}
              disabled={disabled}
              data-testid={`permission-${permission}`}
              onChange={(event) => {
                const next = new Set(granted);
                if ((event.target as HTMLInputElement).checked) next.add(permission);
                else next.delete(permission);
                onChange(next);
              }}
            />
            <span>
              <strong>{t(`permission.${permission}`)}</strong>
              <span class="quiet"> · {t(`permissionText.${permission}`)}</span>
            </span>
          </label>
        </li>
      ))}
    </ul>
  );
}
