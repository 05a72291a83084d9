import type { FullResult, Reporter, TestCase, TestResult } from '@playwright/test/reporter';

// Closes the run with one plain "N passed, N failed" line that CI logs can be read by.
export default class SummaryReporter implements Reporter {
  private passed = 0;
  private failed = 0;
  private skipped = 0;

  onTestEnd(test: TestCase, result: TestResult): void {
    // Only the last attempt of a test counts.
    if (result.retry < test.retries && result.status !== 'passed' && result.status !== 'skipped') return;
    if (result.status === 'passed') this.passed += 1;
    else if (result.status === 'skipped') this.skipped += 1;
    else this.failed += 1;
  }

  onEnd(result: FullResult): void {
    // A run that broke outside any test (config, time-out, interrupt) counts as one failure.
    if (result.status !== 'passed' && this.failed === 0) {
      process.stdout.write(`e2e: the run ended with status "${result.status}" outside any test\n`);
      this.failed = 1;
    }
    const skipped = this.skipped > 0 ? `, ${this.skipped} skipped` : '';
    process.stdout.write(`e2e: ${this.passed} passed, ${this.failed} failed${skipped}\n`);
  }

  printsToStdio(): boolean {
    return true;
  }
}
