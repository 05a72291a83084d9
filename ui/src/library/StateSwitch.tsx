import { Switch } from 'antd';

export interface StateSwitchProps {
  checked: boolean;
  onText: string;
  offText: string;
  /** The switch's accessible name; the state text beside it is not. */
  label: string;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
}

/**
 * A switch with the text of its current state beside it. Texts inside the track
 * cannot wrap and overflow a narrow panel; beside it they wrap like any text.
 */
export function StateSwitch({ checked, onText, offText, label, disabled, onChange }: StateSwitchProps) {
  return (
    <span className="state-switch">
      <Switch size="small" checked={checked} disabled={disabled} aria-label={label} onChange={onChange} />
      <span
        className={disabled ? 'state-switch-text disabled' : 'state-switch-text'}
        aria-hidden="true"
        onClick={() => !disabled && onChange(!checked)}
      >
        {checked ? onText : offText}
      </span>
    </span>
  );
}
