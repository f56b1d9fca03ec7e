"""The objects sondrel.design and sondrel.calibrate give: plain attributes over numpy
arrays, the banks being sondrel.ParallelBank objects."""
from collections import namedtuple

AnalysisWindow = namedtuple("AnalysisWindow", ["xmin", "xmax"])
AnalysisWindow.__doc__ = "A response's analysis window: samples before (xmin) and after (xmax) its main peak."


class _Record:
    """Attributes from a dict, shown by name."""

    __slots__ = ()

    def __init__(self, values):
        for cls in type(self).__mro__:
            for name in getattr(cls, "__slots__", ()):
                setattr(self, name, values[name])

    def __repr__(self):
        return f"<sondrel.{type(self).__name__} {self._brief()}>"


class Channel(_Record):
    """One channel's design.

    bank           the correction, a ParallelBank (level gain included)
    window         AnalysisWindow(xmin, xmax) of its impulse response
    measured       |transfer function| on the grid, linear (4096 float64)
    normalised_db  the level-normalised measurement, dB (LTF2 / RTF2)
    wanted_db      the solver's wanted correction, dB
    predicted_db   the predicted corrected response, dB (LResponse / RResponse)
    distance       {"before": dB, "after": dB, "verified": dB}: the distance to the target in
                   the band (verified: the response run through the bank and analysed again)
    attempts       the design attempts the channel took
    verified_db    the verified corrected response, dB on the grid (NaN where undefined)
    boost_db       {"lf": dB, "hf": dB}: the bank's largest boost up to and above TransitionF
    redesigns      designs after the first one to keep the boost limits
    pass_through   True when the channel ships without sections (the last resort)
    """

    __slots__ = ("bank", "window", "measured", "normalised_db", "wanted_db", "predicted_db", "distance", "attempts",
                 "verified_db", "boost_db", "redesigns", "pass_through")

    def __init__(self, values):
        super().__init__(values)
        self.window = AnalysisWindow(*self.window)

    def _brief(self):
        return f"{len(self.bank.sections)} sections, attempts {self.attempts}, distance {self.distance}"


class Design(_Record):
    """Both channels' corrections.

    left, right   Channel
    rate          Hz
    frequencies   the grid, Hz (4096 float64: bin k at k*rate/8192)
    target        the target magnitude on the grid, linear
    summary       result.json's summary: {"left_distance_to_target_db": {"before": .., "after": .., "verified": ..},
                  "right_distance_to_target_db": {...}}; a verified Calibration's has
                  "measured" too
    warnings      every distinct warning of the call, in order (also warned as SondrelWarning)
    notes         what the call did, for a terminal ("alignment: ...", the trimmed delay)
    responses     the (8192, 2) impulse responses the design analysed (leading delay trimmed)
    """

    __slots__ = ("rate", "frequencies", "target", "left", "right", "summary", "warnings", "notes", "responses")

    def __init__(self, values):
        super().__init__(values)
        self.left = Channel(self.left)
        self.right = Channel(self.right)

    def _brief(self):
        return f"at {self.rate:g} Hz, summary {self.summary}"


class Calibration(Design):
    """A Design of a measurement, with

    impulse_responses  the measured (n, 2) float64 array, column 0 left
    measurement        a dict under result.json's names: micfailure, noise ({"peak", "rms"}
                       of the silent recording, full scale 1), alignment ({"left": {"Y":
                       peak, "I": position}, "right": ...}), peak_above_noise_db ({"left",
                       "right"}), GolayLength, Volume (the one measured at), passes (their
                       number), per_pass ([{"pass", "Lerror", "Rerror", "max_passes"}]),
                       Lerror, Rerror (dB after the last pass), snr_db ({"left", "right"}),
                       clipped ({"passes", "samples"}), rate, warnings (the measurement's
                       own); NaN where result.json writes "NaN"
    verification       None when it was skipped, else a dict under result.json's names:
                       passes, per_pass, Lerror, Rerror, playback_scale ({"left", "right"}),
                       distance_to_target_db ({"left", "right"}), LMeasuredCorrected and
                       RMeasuredCorrected (dB on the grid, 4096 float64), with
                       impulse_responses (the corrected (n, 2) array) and warnings (its own)
    warnings           all three's warnings, each distinct text once
    """

    __slots__ = ("impulse_responses", "measurement", "verification")

    def _brief(self):
        verified = "verified" if self.verification is not None else "not verified"
        return f"{self.measurement['passes']} passes, {verified}, {super()._brief()}"
