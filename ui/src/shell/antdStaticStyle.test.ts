import { describe, expect, it } from 'vitest';
import { importedNames, libraryComponents } from './antdStaticStyle';

describe('the components a static sheet is made for', () => {
  it.each([
    ['one line', "import { Button, Input } from 'antd';", ['Button', 'Input']],
    ['over several lines, renamed', "import {\n  Modal,\n  Select as Picker,\n} from 'antd';", ['Modal', 'Select']],
    ['type-only names left out', "import { type ThemeConfig, theme } from 'antd';", ['theme']],
    ['other packages and deep paths left out', "import { Button } from 'antd-x';\nimport { Spin } from 'antd/es/spin';", []],
    ['import type statements left out', "import type { MenuProps } from 'antd';", []],
  ])('%s', (_, source, names) => {
    expect([...importedNames([source])].sort()).toEqual(names);
  });

  it('takes the named components with their parts and panels, and nothing for types or helpers', () => {
    const Panel = () => null;
    const TextArea = () => null;
    const Input = Object.assign(() => null, { TextArea, displayName: 'Input' });
    const Button = () => null;
    const message = { _InternalPanelDoNotUseOrYouWillBeFired: Panel, info: () => undefined };
    const library = { Input, Button, message, theme: { useToken: () => undefined }, version: '1' };
    expect(libraryComponents(['Input', 'message', 'theme', 'version', 'Missing'], library)).toEqual([Input, TextArea, Panel]);
  });
});
